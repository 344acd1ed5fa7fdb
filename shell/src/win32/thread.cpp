// Threads with a stack size of our choosing.
#include <exception>

#include "backend.h"
#include "shell/thread.h"

namespace shell {
namespace {

struct ThreadStart {
  std::function<void()> body;
  std::exception_ptr failure;  // carried back to the waiting thread, never through Win32 frames
};

DWORD WINAPI thread_main(void* parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  try {
    start->body();
  } catch (...) {
    start->failure = std::current_exception();
  }
  return 0;
}

// SetThreadDescription exists from Windows 10 1607 on; older systems keep the thread unnamed.
void name_thread(HANDLE thread, std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
  if (found == nullptr) return;
  const auto text = win32::to_utf16(name);
  if (!text) return;
  // Through void(*)(): the function type that converts to any other without a warning.
  auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
  (void)set_description(thread, text->c_str());
}

}  // namespace

std::expected<void, std::error_code> run_on_thread(std::string_view name, std::size_t stack_size,
                                                   std::function<void()> body) {
  ThreadStart start{std::move(body), nullptr};
  // The stack size is the reservation, not the committed part. Suspended until it has its name.
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    return std::unexpected(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  name_thread(thread, name);
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateThread(thread, 1);  // it never ran any of `body`
    CloseHandle(thread);
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (start.failure) std::rethrow_exception(start.failure);
  return {};
}

}  // namespace shell
