// The update feed: one signed file that says which version is the newest and where it is.
//
// The published file is an envelope, {"feed": "<base64>", "signature": "<base64>"}: the feed's
// own bytes and a DER ECDSA P-256 signature with SHA-256 over exactly those bytes. The bytes are
// verified first and only then read, so what is read is what was signed. The feed itself:
//   {"format": 1, "published": <seconds since 1970, UTC>, "version": "<SemVer>",
//    "notes": "<Dutch release notes>",
//    "windows": {"installer": "<https address>", "size": <bytes>, "sha256": "<64 hex digits>"},
//    "linux": {"download_page": "<https address>"}}
// with every address on the site's host. Nothing else is accepted: no other member, no other
// format number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/semver.h"
#include "shell/url.h"
#include "updates/crypto.h"

namespace shell::updates {

// No real feed comes near this; the fetch stops reading past it.
inline constexpr std::size_t max_feed_size = std::size_t{1} << 20;
// The Windows installer's download stops past this, and a feed naming a larger one is refused.
inline constexpr std::uint64_t max_installer_size = std::uint64_t{512} << 20;
// The release notes are a few sentences.
inline constexpr std::size_t max_notes_size = 4096;
inline constexpr std::uint64_t feed_format = 1;

struct WindowsInstaller {
  std::string address;
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

struct Feed {
  std::uint64_t published =
      0;  // when it was signed: an older one than already accepted is a replay
  SemanticVersion version;
  std::string version_text;  // as the feed writes it, for the strip
  std::string notes;
  std::optional<WindowsInstaller> windows;
  std::optional<std::string> linux_download_page;
};

// Whether `address` is https on `site_host` or "www." + `site_host`, with no user, password or
// port of its own.
bool is_site_address(const Url& address, std::string_view site_host) noexcept;

// The feed that `envelope` carries, signed by `public_key_der` (DER SubjectPublicKeyInfo), with
// every address on `site_host`; or, in one line, why it cannot be taken.
std::expected<Feed, std::string> read_feed(std::string_view envelope,
                                           std::string_view public_key_der,
                                           std::string_view site_host, const Crypto& crypto);

// The feed in `signed_bytes`, whose signature the caller has verified (read_feed does both).
std::expected<Feed, std::string> read_verified_feed(std::string_view signed_bytes,
                                                    std::string_view site_host);

// Why a downloaded installer of `size` bytes with SHA-256 `digest` is not the one `installer`
// names, or nothing when it is.
std::optional<std::string> installer_mismatch(const WindowsInstaller& installer, std::uint64_t size,
                                              const Sha256Digest& digest);

}  // namespace shell::updates
