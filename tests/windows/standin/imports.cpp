// Redirecting an import of the application's executable to the stand-in: for what the stand-in
// must play or watch that the application asks of Windows itself (the connectivity, the display
// affinity, the process's AppUserModelID), not of the runtime.
#include <shobjidl.h>

#include <utility>

#include "standin.h"

namespace standin {
namespace {

using SetWindowDisplayAffinityFunction = BOOL(WINAPI*)(HWND, DWORD);
// The address that `redirect_import` returned. The replacement forwards through it, so the real
// affinity is still set.
SetWindowDisplayAffinityFunction original_set_affinity = nullptr;

// The affinity last asked for per window, whether or not Windows accepted it;
// `display_affinity_text` sets it beside what Windows reports.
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

using SetAppUserModelIdFunction = HRESULT(WINAPI*)(PCWSTR);
SetAppUserModelIdFunction original_set_app_user_model_id = nullptr;

std::optional<std::wstring>& asked_app_user_model_id() {
  static auto* id = new std::optional<std::wstring>();
  return *id;
}

// A window of the process that the taskbar may already have grouped: a top-level one that is
// shown or has a caption (a main window is made hidden). Its class, or nothing.
std::optional<std::string> existing_window() {
  struct Search {
    std::optional<std::string> found;
  } search;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
        if (process != GetCurrentProcessId() ||
            (!IsWindowVisible(window) && (style & WS_CAPTION) != WS_CAPTION)) {
          return TRUE;
        }
        wchar_t name[128] = {};
        GetClassNameW(window, name, 128);
        reinterpret_cast<Search*>(data)->found = utf8(name);
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HRESULT WINAPI set_app_user_model_id(PCWSTR id) {
  const HRESULT result = original_set_app_user_model_id(id);
  log_line("system", "SetCurrentProcessExplicitAppUserModelID " + quote(id) +
                         " result=" + hresult_text(result));
  // The taskbar groups a window by the identifier its process had when the window came.
  if (const auto window = existing_window()) {
    fail("the AppUserModelID is set after a window of the process exists (" + *window + ")");
  }
  if (SUCCEEDED(result) && id != nullptr) asked_app_user_model_id() = id;
  return result;
}

}  // namespace

// Patches the executable's import address table. Calls from other modules, or through a pointer
// from GetProcAddress, are not redirected. Returns the real function, or null when the module is
// not loaded, lacks the function, or the executable has no import table.
void* redirect_import(const wchar_t* module_name, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  HMODULE module = GetModuleHandleW(module_name);
  if (base == nullptr || module == nullptr) return nullptr;
  // The loader has already written resolved addresses into the table, so slots are compared by
  // address. The DLL name of an entry does not matter, and an import through another name for the
  // same function is found too.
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
      // The table is usually read-only once the program is loaded. A slot that cannot be made
      // writable is left as it was.
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                          &protection)) {
        continue;
      }
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
      // The search goes on after a match, so every slot that holds the address is replaced.
      original = reinterpret_cast<void*>(target);
    }
  }
  if (original == nullptr) {
    log_line("system", std::string("no import of ") + function + " to watch");
  }
  // Without a matching slot the caller still gets the real address to forward to.
  return original != nullptr ? original : reinterpret_cast<void*>(target);
}

void watch_display_affinity() {
  static bool done = false;
  // A second pass would find the slots already replaced and log a misleading "no import".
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
  // For example, "affinity=0x0 asked=0x11" shows a request that did not take effect; "asked" is
  // left out for a window that never went through the replacement.
  if (const auto found = affinities().find(window); found != affinities().end()) {
    std::snprintf(text, sizeof text, " asked=0x%lx", static_cast<unsigned long>(found->second));
    out += text;
  }
  return out;
}

}  // namespace standin

namespace standin {

std::optional<DWORD> asked_display_affinity(HWND window) {
  const auto found = affinities().find(window);
  if (found == affinities().end()) return std::nullopt;
  return found->second;
}

std::string shield_text(HWND window) {
  const auto asked = asked_display_affinity(window);
  if (!asked) return "shield=none";
  char text[32];
  std::snprintf(text, sizeof text, "shield=0x%lx", static_cast<unsigned long>(*asked));
  return text;
}

void check_shield_of_owned(HWND owned, HWND owner, std::string_view what) {
  if (asked_display_affinity(owner) == WDA_EXCLUDEFROMCAPTURE &&
      asked_display_affinity(owned) != WDA_EXCLUDEFROMCAPTURE) {
    fail(std::string(what) + " of a window kept out of screen captures is not kept out itself");
  }
}

void watch_app_user_model_id() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  original_set_app_user_model_id = reinterpret_cast<SetAppUserModelIdFunction>(
      redirect_import(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID",
                      reinterpret_cast<void*>(&set_app_user_model_id)));
}

void check_app_user_model_id() {
  const auto expected = environment_variable(L"KW_STANDIN_APP_ID");
  if (!expected) return;
  PWSTR read = nullptr;
  const HRESULT result = GetCurrentProcessExplicitAppUserModelID(&read);
  std::optional<std::wstring> id;
  std::string source;
  if (SUCCEEDED(result) && read != nullptr) {
    id = read;
    source = "read";
  } else {
    // Wine keeps none (its GetCurrentProcessExplicitAppUserModelID is a stub): what was asked.
    id = asked_app_user_model_id();
    source = "asked; the system reads none: " + hresult_text(result);
  }
  CoTaskMemFree(read);
  log_line("process", "AppUserModelID " + (id ? quote(utf8(*id)) : std::string("none")) + " (" +
                          source + ")");
  if (!id) {
    fail("the process has no AppUserModelID");
  } else if (*id != *expected) {
    fail("the process's AppUserModelID is " + quote(utf8(*id)) + ", not " +
         quote(utf8(*expected)));
  }
}

}  // namespace standin
