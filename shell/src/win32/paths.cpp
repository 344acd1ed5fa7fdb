// The user's folders: Downloads, and the web profile under the local application data.
#include "backend.h"
// After backend.h, which brings windows.h.
#include <knownfolders.h>

#include <system_error>

#include "shell/paths.h"

namespace shell {
namespace win32 {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && raw != nullptr) {
    // Building the path can throw. Catching it here lets the free below run, and the caller gets
    // nothing instead of an exception.
    try {
      folder = std::filesystem::path(raw);
    } catch (...) {
      folder.reset();
    }
  }
  CoTaskMemFree(raw);  // the documentation asks for this on failure too
  return folder;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> executable_folder() {
  auto path = executable_path();
  if (!path) return std::nullopt;
  return path->parent_path();
}

// Has three outcomes: an empty optional when Windows gives no local data folder, an error when the
// name or the creation fails, and otherwise the path.
std::expected<std::optional<std::filesystem::path>, Error> prepare_web_profile_folder(
    std::string_view identifier) {
  const auto local_data = known_folder(FOLDERID_LocalAppData);
  if (!local_data) return std::optional<std::filesystem::path>();
  const auto name = to_utf16(identifier);
  // An empty name has to stop here: appended to the local data folder, it would give that folder
  // itself.
  if (!name || name->empty()) {
    return std::unexpected(Error{"the application identifier cannot name a folder"});
  }
  std::filesystem::path folder = *local_data / *name;

  std::error_code error;
  // Looks at the entry itself without following a link, so a link under this name counts as
  // existing and is left alone.
  const auto status = std::filesystem::symlink_status(folder, error);
  if (error || !std::filesystem::exists(status)) {
    error.clear();
    std::filesystem::create_directories(folder, error);
    if (error) {
      return std::unexpected(Error{"cannot create the web profile folder " +
                                   to_utf8(folder.native()).value_or("?") + ": " +
                                   error.message()});
    }
  }
  return std::optional<std::filesystem::path>(std::move(folder));
}

}  // namespace win32

std::optional<std::filesystem::path> downloads_folder() {
  return win32::known_folder(FOLDERID_Downloads);
}

}  // namespace shell
