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

namespace shell::win32 {

// ---- Fetching (updates_fetch.cpp) ------------------------------------------------------------

struct FetchRequest {
  std::string address;         // https, on `host`
  std::string host;            // the site's host: the address and every redirect must be on it
  std::uint64_t limit = 0;     // more bytes than this fail the fetch (also an announced length)
  std::string user_agent = "Kringwijzer";
};

// Receives the body in pieces as they arrive; an error stops the fetch.
using BodySink = std::function<std::expected<void, Error>(std::span<const std::byte> piece)>;

// A GET through WinHTTP with the system's proxy settings, redirects followed by us (each hop
// https on the host), only status 200 taken. Blocking: for a worker thread.
std::expected<void, Error> fetch(const FetchRequest& request, const BodySink& sink);
std::expected<std::string, Error> fetch_bytes(const FetchRequest& request);

// Whether `address` is an https address on `host` (port 443), the only kind fetched.
bool is_fetchable(std::string_view address, std::string_view host);

// ---- Checks (updates_verify.cpp) --------------------------------------------------------------

using Sha256 = std::array<std::uint8_t, 32>;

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
  LONG trust_result = 0;          // what WinVerifyTrust returned
  std::optional<Signer> signer;   // of a signed file, when the system could name it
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

// ---- The installer's file (updates_fetch.cpp) -------------------------------------------------

struct InstallerDownload {
  FetchRequest request;
  std::uint64_t size = 0;          // the feed's size: exactly this many bytes
  Sha256 sha256{};                 // the feed's hash
  std::filesystem::path folder;    // <profile>\updates
  std::wstring file_name;          // fixed by the app, never from the feed
};
// Downloads into `folder` under a temporary name, checks size, hash and signer (against the
// running program), and only then renames it to `file_name`. Whatever fails, nothing of it is
// left. Blocking: for a worker thread. The checked file's path.
std::expected<std::filesystem::path, Error> download_installer(const InstallerDownload& download);

// Removes what an earlier run left in `folder`: the installer and a half-downloaded one.
void remove_installer_files(const std::filesystem::path& folder, const std::wstring& file_name);

// The folder of the updater's files inside the window's profile folder, created when missing.
std::expected<std::filesystem::path, Error> updates_folder(const std::filesystem::path& profile);

// ---- The strip (updates_strip.cpp) ------------------------------------------------------------

struct UpdateStrip {
  std::string text;     // "Er is een nieuwe versie van Kringwijzer (1.1.0)."
  std::string accept;   // "Nu bijwerken"
  std::string dismiss;  // "Later"
  std::function<void()> accepted;
  std::function<void()> dismissed;
};
// Shows the strip across the top of `window`, above the web view, without taking the focus;
// one at a time (a second replaces the first). A press hides it and reports.
void show_update_strip(HWND window, UpdateStrip strip);
void hide_update_strip(HWND window);
// The window's client area changed: the strip keeps to its width.
void update_strip_resized(HWND window);

// ---- The installer (updates_install.cpp) -------------------------------------------------------

// Starts the checked installer silently with its switch to start the app again, as a process of
// its own that outlives this one. Nothing of the feed is on its command line.
std::expected<void, Error> start_installer(const std::filesystem::path& installer);

// Runs `work` on a new thread and `done` with its result on the event loop afterwards.
void run_in_background(std::function<std::function<void()>()> work);

}  // namespace shell::win32
