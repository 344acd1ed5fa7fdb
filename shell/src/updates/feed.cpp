#include "updates/feed.h"

#include <initializer_list>
#include <variant>

#include "permissions/json.h"

namespace shell::updates {
namespace {

using Problem = std::unexpected<std::string>;

constexpr std::string_view www_prefix = "www.";

// Only the members named, each at most once (the reader refuses repeated names).
std::optional<std::string> unknown_member(const json::Object& object,
                                          std::initializer_list<std::string_view> known) {
  for (const json::Member& member : object) {
    bool found = false;
    for (const std::string_view name : known) found = found || member.name == name;
    if (!found) return member.name;
  }
  return std::nullopt;
}

const std::string* text_member(const json::Object& object, std::string_view name) {
  const json::Value* value = json::find(object, name);
  return value != nullptr ? std::get_if<std::string>(&value->data) : nullptr;
}

const json::Object* object_member(const json::Object& object, std::string_view name) {
  const json::Value* value = json::find(object, name);
  return value != nullptr ? std::get_if<json::Object>(&value->data) : nullptr;
}

std::optional<std::uint64_t> count_member(const json::Object& object, std::string_view name) {
  const json::Value* value = json::find(object, name);
  const auto* number = value != nullptr ? std::get_if<json::Number>(&value->data) : nullptr;
  return number != nullptr ? json::as_index(*number) : std::nullopt;
}

std::expected<std::string, std::string> site_address(const json::Object& object,
                                                     std::string_view name,
                                                     std::string_view site_host) {
  const std::string* text = text_member(object, name);
  if (text == nullptr) return Problem("\"" + std::string(name) + "\" is missing or not a text");
  const auto address = Url::parse(*text);
  if (!address || address->href() != *text || !is_site_address(*address, site_host)) {
    return Problem("\"" + std::string(name) + "\" is not an https address on " +
                   std::string(site_host));
  }
  return *text;
}

std::expected<WindowsInstaller, std::string> read_windows(const json::Object& object,
                                                          std::string_view site_host) {
  if (auto name = unknown_member(object, {"installer", "size", "sha256"})) {
    return Problem("\"windows\" has an unknown member \"" + *name + "\"");
  }
  WindowsInstaller installer;
  auto address = site_address(object, "installer", site_host);
  if (!address) return Problem(std::move(address.error()));
  installer.address = std::move(*address);
  const auto size = count_member(object, "size");
  if (!size || *size == 0 || *size > max_installer_size) {
    return Problem("the installer's \"size\" is missing or out of range");
  }
  installer.size = *size;
  const std::string* digest_text = text_member(object, "sha256");
  const auto digest = digest_text != nullptr ? parse_hex_digest(*digest_text) : std::nullopt;
  if (!digest) return Problem("the installer's \"sha256\" is not 64 lower-case hex digits");
  installer.sha256 = *digest;
  return installer;
}

}  // namespace

std::expected<Feed, std::string> read_verified_feed(std::string_view bytes,
                                                    std::string_view site_host) {
  auto value = json::parse(bytes);
  if (!value) return Problem("the signed feed is not JSON: " + value.error());
  const auto* object = std::get_if<json::Object>(&value->data);
  if (object == nullptr) return Problem("the signed feed is not a JSON object");
  if (auto name = unknown_member(*object,
                                 {"format", "published", "version", "notes", "windows", "linux"})) {
    return Problem("the feed has an unknown member \"" + *name + "\"");
  }
  if (count_member(*object, "format") != feed_format) {
    return Problem("the feed's \"format\" is not " + std::to_string(feed_format));
  }
  Feed feed;
  const auto published = count_member(*object, "published");
  if (!published) return Problem("the feed's \"published\" is missing or not a count");
  feed.published = *published;

  const std::string* version_text = text_member(*object, "version");
  if (version_text == nullptr) return Problem("the feed's \"version\" is missing");
  auto version = parse_semantic_version(*version_text);
  if (!version) return Problem("the feed's version: " + version.error());
  feed.version = std::move(*version);
  feed.version_text = *version_text;

  const std::string* notes = text_member(*object, "notes");
  if (notes == nullptr || notes->size() > max_notes_size) {
    return Problem("the feed's \"notes\" are missing or too long");
  }
  feed.notes = *notes;

  if (json::find(*object, "windows") != nullptr) {
    const json::Object* windows = object_member(*object, "windows");
    if (windows == nullptr) return Problem("the feed's \"windows\" is not an object");
    auto installer = read_windows(*windows, site_host);
    if (!installer) return Problem(std::move(installer.error()));
    feed.windows = std::move(*installer);
  }
  if (json::find(*object, "linux") != nullptr) {
    const json::Object* linux_entry = object_member(*object, "linux");
    if (linux_entry == nullptr) return Problem("the feed's \"linux\" is not an object");
    if (auto name = unknown_member(*linux_entry, {"download_page"})) {
      return Problem("\"linux\" has an unknown member \"" + *name + "\"");
    }
    auto page = site_address(*linux_entry, "download_page", site_host);
    if (!page) return Problem(std::move(page.error()));
    feed.linux_download_page = std::move(*page);
  }
  return feed;
}

namespace {

std::expected<std::string, std::string> decode_member(const json::Object& envelope,
                                                      std::string_view name, const Crypto& crypto) {
  const std::string* text = text_member(envelope, name);
  if (text == nullptr) return Problem("the envelope has no \"" + std::string(name) + "\" text");
  if (!is_canonical_base64(*text)) {
    return Problem("the envelope's \"" + std::string(name) + "\" is not base64");
  }
  auto bytes = crypto.decode_base64(*text);
  if (!bytes) return Problem("the envelope's \"" + std::string(name) + "\" could not be decoded");
  return std::move(*bytes);
}

}  // namespace

bool is_site_address(const Url& address, std::string_view site_host) noexcept {
  if (address.scheme() != "https" || !address.username().empty() || !address.password().empty() ||
      !address.port().empty()) {
    return false;
  }
  const std::string_view host = address.hostname();
  return host == site_host ||
         (host.size() == www_prefix.size() + site_host.size() && host.starts_with(www_prefix) &&
          host.substr(www_prefix.size()) == site_host);
}

std::expected<Feed, std::string> read_feed(std::string_view envelope,
                                           std::string_view public_key_der,
                                           std::string_view site_host, const Crypto& crypto) {
  if (envelope.size() > max_feed_size) return Problem("the feed is larger than any real one");
  auto value = json::parse(envelope);
  if (!value) return Problem("the envelope is not JSON: " + value.error());
  const auto* object = std::get_if<json::Object>(&value->data);
  if (object == nullptr) return Problem("the envelope is not a JSON object");
  if (auto name = unknown_member(*object, {"feed", "signature"})) {
    return Problem("the envelope has an unknown member \"" + *name + "\"");
  }
  auto signature = decode_member(*object, "signature", crypto);
  if (!signature) return Problem(std::move(signature.error()));
  auto bytes = decode_member(*object, "feed", crypto);
  if (!bytes) return Problem(std::move(bytes.error()));
  if (public_key_der.empty() || !crypto.verify_signature(public_key_der, *bytes, *signature)) {
    return Problem("the feed's signature is not the organisation's");
  }
  return read_verified_feed(*bytes, site_host);
}

std::optional<std::string> installer_mismatch(const WindowsInstaller& installer, std::uint64_t size,
                                              const Sha256Digest& digest) {
  if (size != installer.size) {
    return "the installer has " + std::to_string(size) + " bytes, the feed says " +
           std::to_string(installer.size);
  }
  if (digest != installer.sha256) {
    return "the installer's SHA-256 is " + hex(digest) + ", the feed says " + hex(installer.sha256);
  }
  return std::nullopt;
}

}  // namespace shell::updates
