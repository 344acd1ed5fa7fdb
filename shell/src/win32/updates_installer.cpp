// The installer's download into the profile: each hop through the portable site fetch (which
// follows only the site's redirects), written under a temporary name and hashed as it arrives;
// checked against the feed (size, SHA-256) and the running program's signer; renamed only then.
#include <memory>

#include "backend.h"
#include "updates.h"
#include "updates/feed.h"
#include "updates/site_fetch.h"

namespace shell::win32 {
namespace {

constexpr const wchar_t* partial_suffix = L".partial";

struct FileCloser {
  void operator()(HANDLE file) const noexcept { CloseHandle(file); }
};
using File = std::unique_ptr<void, FileCloser>;

std::string file_text(const std::filesystem::path& path) {
  return to_utf8(path.native()).value_or("<the file>");
}

// What the hops wrote: the last one's bytes are the file.
struct Written {
  std::uint64_t size = 0;
  std::optional<Sha256> digest;
};

// One hop: the body into `partial` (created anew), hashed as it is written. A hop that does not
// complete leaves no file.
updates::FetchResult fetch_into_file(const std::string& address, std::uint64_t limit,
                                     const std::filesystem::path& partial,
                                     const std::string& user_agent, Written& written) {
  written = {};
  File file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    (void)file.release();
    updates::FetchResult result;
    result.error =
        "cannot create " + file_text(partial) + ": error " + std::to_string(GetLastError());
    return result;
  }
  Sha256Hasher hasher;
  auto result = fetch_once(
      address, limit,
      [&](std::span<const std::byte> piece) -> std::expected<void, Error> {
        DWORD done = 0;
        if (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &done,
                       nullptr)) {
          return std::unexpected(Error{"cannot write " + file_text(partial) + ": error " +
                                       std::to_string(GetLastError())});
        }
        if (done != piece.size()) {
          return std::unexpected(
              Error{"cannot write " + file_text(partial) + ": the disk is full"});
        }
        written.size += done;
        if (!hasher.add(piece)) return std::unexpected(Error{"hashing the installer failed"});
        return {};
      },
      user_agent);
  if (result.status == updates::FetchStatus::complete && !FlushFileBuffers(file.get())) {
    result.status = updates::FetchStatus::failed;
    result.error =
        "cannot write " + file_text(partial) + ": error " + std::to_string(GetLastError());
  }
  file.reset();
  if (result.status == updates::FetchStatus::complete) {
    written.digest = hasher.finish();
  } else {
    (void)DeleteFileW(partial.c_str());
  }
  return result;
}

// The checks that need the file itself, on the worker thread: the signer, then the rename.
std::expected<std::filesystem::path, Error> sign_off(const std::filesystem::path& partial,
                                                     const std::filesystem::path& checked) {
  const auto program = executable_path();
  if (!program) return std::unexpected(Error{"the running program's file is unknown"});
  if (auto same = same_signer(check_authenticode(*program), check_authenticode(partial)); !same) {
    return std::unexpected(std::move(same.error()));
  }
  if (!MoveFileExW(partial.c_str(), checked.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(
        Error{"cannot rename " + file_text(partial) + ": error " + std::to_string(GetLastError())});
  }
  return checked;
}

DWORD WINAPI background_main(void* parameter) {
  const std::unique_ptr<std::function<std::function<void()>()>> work(
      static_cast<std::function<std::function<void()>()>*>(parameter));
  std::function<void()> done;
  try {
    done = (*work)();
  } catch (...) {
    // Nothing may leave a thread's entry; the check comes again the next day.
    std::fputs("kringwijzer: updates: the background work failed\n", stderr);
    return 0;
  }
  if (done) (void)post_to_loop(std::move(done));
  return 0;
}

}  // namespace

Background loop_background() {
  return [](std::function<std::function<void()>()> work) {
    auto owned = std::make_unique<std::function<std::function<void()>()>>(std::move(work));
    HANDLE thread = CreateThread(nullptr, 0, background_main, owned.get(), 0, nullptr);
    if (thread == nullptr) {
      std::fputs("kringwijzer: updates: cannot start the background work\n", stderr);
      return;
    }
    (void)owned.release();  // the thread owns it now
    CloseHandle(thread);
  };
}

Background inline_background() {
  return [](std::function<std::function<void()>()> work) {
    if (auto done = work()) done();
  };
}

std::expected<std::filesystem::path, Error> updates_folder(const std::filesystem::path& profile) {
  const std::filesystem::path folder = profile / L"updates";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(
        Error{"cannot create " + file_text(folder) + ": error " + std::to_string(GetLastError())});
  }
  return folder;
}

void remove_installer_files(const std::filesystem::path& folder, const std::wstring& file_name) {
  (void)DeleteFileW((folder / (file_name + partial_suffix)).c_str());
  (void)DeleteFileW((folder / file_name).c_str());
}

void prepare_installer(const InstallerPreparation& preparation, const Background& background,
                       InstallerReady ready) {
  remove_installer_files(preparation.folder, preparation.file_name);
  const auto partial = std::make_shared<const std::filesystem::path>(
      preparation.folder / (preparation.file_name + partial_suffix));
  const std::filesystem::path checked = preparation.folder / preparation.file_name;
  const auto written = std::make_shared<Written>();
  const std::string user_agent = preparation.user_agent;
  auto fetch = [background, partial, written, user_agent](
                   const std::string& address, std::size_t max_bytes, updates::FetchDone done) {
    background([=]() -> std::function<void()> {
      auto result = fetch_into_file(address, max_bytes, *partial, user_agent, *written);
      return [done, result = std::move(result)]() mutable { done(std::move(result)); };
    });
  };
  const updates::WindowsInstaller installer = preparation.installer;
  // Exactly the feed's size: a longer answer stops there.
  const auto limit = static_cast<std::size_t>(installer.size);
  updates::fetch_on_site(
      fetch, installer.address, preparation.site_host, limit,
      [=, ready = std::move(ready)](updates::FetchResult result) {
        if (result.status != updates::FetchStatus::complete) {
          (void)DeleteFileW(partial->c_str());
          return ready(std::unexpected(Error{"no installer: " + result.error}));
        }
        const auto mismatch =
            written->digest
                ? updates::installer_mismatch(installer, written->size, *written->digest)
                : std::optional<std::string>("the installer could not be hashed");
        if (mismatch) {
          (void)DeleteFileW(partial->c_str());
          return ready(std::unexpected(Error{*mismatch}));
        }
        background([=]() -> std::function<void()> {
          auto signed_off = sign_off(*partial, checked);
          if (!signed_off) (void)DeleteFileW(partial->c_str());
          return [ready, signed_off = std::move(signed_off)] { ready(signed_off); };
        });
      });
}

}  // namespace shell::win32
