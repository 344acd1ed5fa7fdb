// Redirecting an import of the application's executable to the stand-in: for what the stand-in
// must play or watch that the application asks of Windows itself (the connectivity, the display
// affinity), not of the runtime.
#include <utility>

#include "standin.h"

namespace standin {
namespace {

using SetWindowDisplayAffinityFunction = BOOL(WINAPI*)(HWND, DWORD);
SetWindowDisplayAffinityFunction original_set_affinity = nullptr;

std::map<HWND, DWORD>& affinities() {
  static auto* set = new std::map<HWND, DWORD>();
  return *set;
}

BOOL WINAPI set_window_display_affinity(HWND window, DWORD affinity) {
  affinities()[window] = affinity;
  const BOOL result = original_set_affinity(window, affinity);
  char text[64];
  std::snprintf(text, sizeof text, "0x%lx result=%d", static_cast<unsigned long>(affinity),
                static_cast<int>(result));
  log_line("system", std::string("SetWindowDisplayAffinity ") + text);
  return result;
}

using ShutdownBlockReasonCreateFunction = BOOL(WINAPI*)(HWND, LPCWSTR);
using ShutdownBlockReasonDestroyFunction = BOOL(WINAPI*)(HWND);
ShutdownBlockReasonCreateFunction original_block_create = nullptr;
ShutdownBlockReasonDestroyFunction original_block_destroy = nullptr;

// The reasons the application gave and has not taken back, by window.
std::map<HWND, std::wstring>& block_reasons() {
  static auto* reasons = new std::map<HWND, std::wstring>();
  return *reasons;
}

BOOL WINAPI shutdown_block_reason_create(HWND window, LPCWSTR reason) {
  const BOOL result = original_block_create(window, reason);
  if (reason != nullptr) block_reasons()[window] = reason;
  log_line("system",
           "ShutdownBlockReasonCreate " + quote(reason) + " result=" + std::to_string(result));
  return result;
}

BOOL WINAPI shutdown_block_reason_destroy(HWND window) {
  const BOOL result = original_block_destroy(window);
  block_reasons().erase(window);
  log_line("system", "ShutdownBlockReasonDestroy result=" + std::to_string(result));
  return result;
}

}  // namespace

void* redirect_import(const wchar_t* module_name, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  HMODULE module = GetModuleHandleW(module_name);
  if (base == nullptr || module == nullptr) return nullptr;
  const auto target = reinterpret_cast<ULONG_PTR>(GetProcAddress(module, function));
  const auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0 || target == 0) return nullptr;
  void* original = nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (slot->u1.Function != target) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                          &protection)) {
        continue;
      }
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      original = reinterpret_cast<void*>(target);
    }
  }
  if (original == nullptr) {
    log_line("system", std::string("no import of ") + function + " to watch");
  }
  return original != nullptr ? original : reinterpret_cast<void*>(target);
}

void watch_display_affinity() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  original_set_affinity = reinterpret_cast<SetWindowDisplayAffinityFunction>(
      redirect_import(L"user32.dll", "SetWindowDisplayAffinity",
                      reinterpret_cast<void*>(&set_window_display_affinity)));
}

void watch_shutdown_block_reason() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  original_block_create = reinterpret_cast<ShutdownBlockReasonCreateFunction>(
      redirect_import(L"user32.dll", "ShutdownBlockReasonCreate",
                      reinterpret_cast<void*>(&shutdown_block_reason_create)));
  original_block_destroy = reinterpret_cast<ShutdownBlockReasonDestroyFunction>(
      redirect_import(L"user32.dll", "ShutdownBlockReasonDestroy",
                      reinterpret_cast<void*>(&shutdown_block_reason_destroy)));
}

// Only what the application gave: Wine keeps no reason (its ShutdownBlockReasonCreate fails,
// and its ShutdownBlockReasonQuery is not implemented: a call ends the process).
std::string shutdown_block_text(HWND window) {
  const auto found = block_reasons().find(window);
  return "asked=" +
         (found != block_reasons().end() ? quote(found->second.c_str()) : std::string("none"));
}

std::string display_affinity_text(HWND window) {
  DWORD kept = 0;
  const BOOL read = GetWindowDisplayAffinity(window, &kept);
  char text[96];
  std::snprintf(text, sizeof text, "affinity=0x%lx%s", static_cast<unsigned long>(kept),
                read ? "" : " (unreadable)");
  std::string out = text;
  if (const auto found = affinities().find(window); found != affinities().end()) {
    std::snprintf(text, sizeof text, " asked=0x%lx", static_cast<unsigned long>(found->second));
    out += text;
  }
  return out;
}

}  // namespace standin
