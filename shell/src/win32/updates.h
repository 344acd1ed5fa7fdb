// The Windows primitives of the updater: fetching over https from the site's host alone, the
// checks (SHA-256, the feed's ECDSA signature, the installer's Authenticode signer), the strip
// at the top of the window, and starting the checked installer. What to do with them is decided
// by the portable updater; these only report what happened.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "updates/platform.h"

namespace shell::win32 {

// ---- Fetching (updates_fetch.cpp) ------------------------------------------------------------

// Receives the body in pieces as they arrive; an error stops the fetch.
using BodySink = std::function<std::expected<void, Error>(std::span<const std::byte> piece)>;

// One GET of an https `address` through WinHTTP with the system's proxy settings and trust
// store, following no redirect (a redirect is reported with its Location), reading at most
// `limit` bytes of the body into `sink`. Blocking: for a worker thread.
updates::FetchResult fetch_once(const std::string& address, std::uint64_t limit,
                                const BodySink& sink, const std::string& user_agent);

// ---- Checks (updates_verify.cpp) --------------------------------------------------------------

using Sha256 = updates::Sha256Digest;

// SHA-256 through CNG, fed in pieces.
struct Sha256Hasher {
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  bool ok() const noexcept { return hash_ != nullptr; }
  bool add(std::span<const std::byte> piece);
  std::optional<Sha256> finish();

 private:
  void* algorithm_ = nullptr;  // BCRYPT_ALG_HANDLE
  void* hash_ = nullptr;       // BCRYPT_HASH_HANDLE
};
std::optional<Sha256> sha256(std::span<const std::byte> bytes);

// Whether `signature` (DER ECDSA) over `message` verifies with the P-256 key `public_key` (DER
// SubjectPublicKeyInfo), by CNG. An error when the key or the signature cannot be read.
std::expected<bool, Error> verify_p256_signature(std::span<const std::byte> public_key,
                                                 std::span<const std::byte> message,
                                                 std::span<const std::byte> signature);

// Who signed a file with Authenticode: the signer certificate's public key (DER
// SubjectPublicKeyInfo) and the certificate's SHA-256 thumbprint.
struct Signer {
  std::vector<std::uint8_t> public_key;
  Sha256 thumbprint{};
};
enum class SignatureState : std::uint8_t {
  unsigned_file,  // no Authenticode signature at all
  trusted,        // WinVerifyTrust accepted it
  untrusted,      // signed, but WinVerifyTrust refused it
};
struct SignatureCheck {
  SignatureState state = SignatureState::unsigned_file;
  LONG trust_result = 0;         // what WinVerifyTrust returned
  std::optional<Signer> signer;  // of a signed file, when the system could name it
};
// WinVerifyTrust (WINTRUST_ACTION_GENERIC_VERIFY_V2, no UI, no revocation fetches: updates
// reach no host but the site's), then the signer from its state data.
SignatureCheck check_authenticode(const std::filesystem::path& file);

// Whether `installer` may run in place of `running`: when the running program carries no
// signature, any; when it does, only an installer whose signature WinVerifyTrust accepts and
// whose signer has the running program's signer's public key. The error says why not.
std::expected<void, Error> same_signer(const SignatureCheck& running,
                                       const SignatureCheck& installer);

std::optional<std::vector<std::byte>> decode_base64(std::string_view text);

// ---- The installer's file (updates_installer.cpp) ----------------------------------------------

// Runs `work` and then what it returns: in the app on a worker thread and then on the event
// loop; inline where there is no loop (the probe).
using Background = std::function<void(std::function<std::function<void()>()> work)>;
Background loop_background();
Background inline_background();

struct InstallerPreparation {
  updates::WindowsInstaller installer;  // from the checked feed
  std::string site_host;
  std::filesystem::path folder;  // <profile>\updates
  std::wstring file_name;        // fixed by the app, never from the feed
  std::string user_agent;
};
using InstallerReady = std::function<void(std::expected<std::filesystem::path, Error>)>;
// Downloads the installer into `folder` under a temporary name, through the site's redirects
// only; checks its size and SHA-256 against the feed and its signer against the running
// program's; only then renames it to `file_name`. Whatever fails, nothing of it is left.
void prepare_installer(const InstallerPreparation& preparation, const Background& background,
                       InstallerReady ready);

// Removes what an earlier run left in `folder`: the installer and a half-downloaded one.
void remove_installer_files(const std::filesystem::path& folder, const std::wstring& file_name);

// The folder of the updater's files inside the profile folder, created when missing.
std::expected<std::filesystem::path, Error> updates_folder(const std::filesystem::path& profile);

// ---- The strip (updates_strip.cpp) ------------------------------------------------------------

// Shows the strip across the top of `window`, above the web view, without taking the focus;
// one at a time (a second replaces the first). A press hides it and reports.
void show_update_strip(HWND window, const updates::UpdateStrip& strip,
                       std::function<void()> accepted, std::function<void()> dismissed);
void hide_update_strip(HWND window);
// The window's client area changed: the strip keeps to its width.
void update_strip_resized(HWND window);

// ---- The installer (updates_install.cpp) -------------------------------------------------------

// Starts the checked installer silently with its switch to start the app again, as a process of
// its own that outlives this one. Nothing of the feed is on its command line.
std::expected<void, Error> start_installer(const std::filesystem::path& installer);

}  // namespace shell::win32
