#include "webview_rules.h"

#include <utility>

#include "core/handover.h"
#include "shell/local_origin.h"

namespace shell::win32 {

bool allow_navigation(const NavigationHook& hook, std::string_view uri,
                      const NavigationCause& cause) {
  auto url = Url::parse(uri);
  if (!url) return false;  // a target that does not parse is not shown
  if (!hook) return true;
  try {
    return hook(*url, cause);
  } catch (...) {
    return false;
  }
}

bool is_network_failure(std::int32_t web_error_status) noexcept {
  switch (static_cast<WebErrorStatus>(web_error_status)) {
    case WebErrorStatus::certificate_common_name_is_incorrect:
    case WebErrorStatus::certificate_expired:
    case WebErrorStatus::client_certificate_contains_errors:
    case WebErrorStatus::certificate_revoked:
    case WebErrorStatus::certificate_is_invalid:
    case WebErrorStatus::server_unreachable:
    case WebErrorStatus::timeout:
    case WebErrorStatus::connection_reset:
    case WebErrorStatus::disconnected:
    case WebErrorStatus::cannot_connect:
    case WebErrorStatus::host_name_not_resolved:
      return true;
    default:
      return false;
  }
}

void NavigationTracker::started(std::uint64_t id, std::string uri) {
  // A redirect step arrives with the same id and keeps both flags, so a cancel or download noted
  // earlier still counts when the navigation ends. A new id starts clean.
  if (current_ != id) {
    current_ = id;
    cancelled_ = false;
    download_ = false;
  }
  if (aborted_ && aborted_->id != id) aborted_.reset();  // replaced by a newer navigation
  uri_ = std::move(uri);  // a redirect step: the address that is loading now
}

void NavigationTracker::cancelled(std::uint64_t id) {
  // A refusal that names a navigation already replaced must not mark the current one.
  if (current_ == id) cancelled_ = true;
}

void NavigationTracker::download_started() noexcept {
  // The event carries no id, so both cases are covered at once: the flag silences a navigation
  // still running, and the reset drops one that has already ended as aborted. A flag set with no
  // navigation running is cleared by the next started().
  download_ = true;
  aborted_.reset();
}

std::optional<std::string> NavigationTracker::completed(std::uint64_t id, bool success,
                                                        std::int32_t status) {
  if (aborted_ && aborted_->id == id) aborted_.reset();  // a second end of the aborted one
  if (current_ != id) return std::nullopt;  // replaced by a newer navigation
  // From here on a second completion with this id stops at the check above, so one navigation
  // yields at most one address.
  current_.reset();
  if (success || cancelled_ || download_) return std::nullopt;
  // Must come before the is_network_failure test, which answers false for this status and would
  // lose the address. Example: completed(7, false, 9) stores id 7 and returns nothing; a later
  // take_unexplained_abort() gives the address, unless download_started(), started(8, ...) or
  // another completed(7, ...) came first.
  if (static_cast<WebErrorStatus>(status) == WebErrorStatus::connection_aborted) {
    aborted_ = Aborted{id, std::move(uri_)};
    return std::nullopt;
  }
  if (!is_network_failure(status)) return std::nullopt;
  return std::move(uri_);
}

std::optional<std::string> NavigationTracker::take_unexplained_abort() {
  if (!aborted_) return std::nullopt;
  // The address is moved out before the reset, which destroys the string it came from.
  std::string uri = std::move(aborted_->uri);
  aborted_.reset();
  return uri;
}

ProcessFailure process_failure(std::int32_t kind) noexcept {
  switch (static_cast<ProcessFailedKind>(kind)) {
    case ProcessFailedKind::browser_process_exited:
      return ProcessFailure::web_view_gone;
    case ProcessFailedKind::render_process_exited:
      return ProcessFailure::renderer_gone;
    case ProcessFailedKind::render_process_unresponsive:
      return ProcessFailure::renderer_hung;
    default:
      return ProcessFailure::none;
  }
}

HandoverSource launch_source(std::string_view initiating_origin, std::string_view top_document,
                             std::string& initiator) {
  const auto origin = Url::parse(initiating_origin);
  const auto shown = Url::parse(top_document);
  // Opaque origins are all written "null", so two unrelated ones would compare equal below; they
  // are sorted out first. `initiator` is written only when the origins match, so the caller's
  // string stays as it was on the other returns.
  if (!origin || !shown || origin->origin() == "null") return HandoverSource::script;
  if (origin->origin() != shown->origin()) return HandoverSource::frame_click;
  initiator = origin->origin();
  return HandoverSource::main_frame_click;
}

bool leave_to_launch(std::string_view uri) {
  const auto url = Url::parse(uri);
  if (!url || scheme_class(*url) != SchemeClass::other_program) return false;
  // The engine's own pages: shown, not launched, and never a site's.
  static constexpr std::string_view engine_schemes[] = {
      "chrome", "chrome-extension", "chrome-untrusted", "chrome-error", "chrome-search",
      "devtools", "edge", "edge-extension", "edge-untrusted", "ws", "wss"};
  for (const std::string_view scheme : engine_schemes) {
    if (url->scheme() == scheme) return false;
  }
  return true;
}

HandoverSource navigation_source(std::string_view uri, bool user_initiated, bool program) {
  const auto url = Url::parse(uri);
  if (!user_initiated || !url) return HandoverSource::script;
  const SchemeClass scheme = scheme_class(*url);
  const bool opens_nothing =
      scheme == SchemeClass::never || (scheme == SchemeClass::other_program && !program);
  return opens_nothing ? HandoverSource::main_frame_click : HandoverSource::script;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text and be hexadecimal; otherwise the '%' is copied as it
    // stands. "%41" gives 4 * 16 + 1 = 65, an 'A', while "%4" and "%zz" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // With the loop's own step this passes the whole escape. The decoded byte is not read again,
      // so "%2541" becomes "%41" and not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Forgiving base64 as data: URIs take it: white space ignored, padding optional.
std::optional<std::string> base64_decoded(std::string_view text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = base64_value(c);
    // Refuses a character outside the alphabet, and data that follows a '='.
    if (value < 0 || padding > 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    // Four characters of six bits make three bytes. "TWFu" has the values 19, 22, 5 and 46, which
    // join to 0x4D616E, the bytes of "Man".
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character holds six bits, too few for a byte.
  if (count == 1 || padding > 2) return std::nullopt;
  // Two leftover characters hold 12 bits: the upper eight are the byte and the lower four are
  // dropped. "TQ" is 19 * 64 + 16 = 1232, and 1232 >> 4 = 77, an 'M'.
  if (count == 2) out.push_back(static_cast<char>((bits >> 4) & 0xff));
  if (count == 3) {
    // Three leftover characters hold 18 bits: two bytes, with the lowest two bits dropped. "TWE"
    // gives 77 and 97, "Ma".
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return out;
}

bool ends_with_base64(std::string_view type) {
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  constexpr std::string_view marker = ";base64";
  // Keeps the subtraction below from wrapping round for a type shorter than the marker.
  if (type.size() < marker.size()) return false;
  const std::string_view tail = type.substr(type.size() - marker.size());
  for (std::size_t i = 0; i < marker.size(); ++i) {
    // Only ASCII capitals are folded, independent of the locale, so ";BASE64" matches too.
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != marker[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> data_uri_body(std::string_view uri) {
  const auto url = Url::parse(uri);
  if (!url || url->scheme() != "data") return std::nullopt;
  // The parser keeps the path as it came (spaces trimmed at the ends), the fragment apart.
  std::string_view rest = url->href();
  rest.remove_prefix(5);  // "data:"
  // The fragment is cut before decoding, so an escaped "%23" in the body survives as a '#'.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // The first comma ends the type; later ones belong to the body.
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Percent-decoding comes first, because base64 text may carry its '+', '/' or '=' escaped, and
  // base64_decoded refuses a '%'.
  const std::string body = percent_decoded(rest.substr(comma + 1));
  if (ends_with_base64(rest.substr(0, comma))) return base64_decoded(body);
  return body;
}

void OwnPageNavigation::requested(std::string html) {
  given_ = html;
  pending_ = std::move(html);
  own_id_.reset();
}

bool OwnPageNavigation::starting(std::uint64_t id, std::string_view uri) {
  if (own_id_ == id) return true;  // a redirect step of it (none is expected)
  own_id_.reset();
  if (!std::exchange(pending_, std::nullopt)) return false;
  const bool own = is_page(uri);
  if (own) own_id_ = id;
  return own;
}

bool OwnPageNavigation::is_page(std::string_view uri) const {
  return given_ && (uri == "about:blank" || data_uri_body(uri) == *given_);
}

std::string_view requested_window_uri(std::string_view uri) noexcept {
  // The result views either the literal or the caller's text, so it is valid only as long as `uri`
  // is.
  return uri.empty() ? std::string_view("about:blank") : uri;
}

WindowFeatures window_features(const RawWindowFeatures& raw) {
  WindowFeatures features;
  // Without a reported position or size the fields keep their defaults, so that the raw zeros are
  // not taken for a request.
  if (raw.has_position) {
    features.x = raw.left;
    features.y = raw.top;
  }
  if (raw.has_size) {
    features.width = raw.width;
    features.height = raw.height;
  }
  features.menubar_visible = raw.menu_bar;
  features.statusbar_visible = raw.status;
  features.toolbars_visible = raw.toolbar;
  features.scrollbars_visible = raw.scroll_bars;
  return features;
}

NewWindowPlan plan_new_window(const NewWindowHook& hook, std::string_view uri,
                              const WindowFeatures& features, const NavigationCause& cause) {
  auto url = Url::parse(requested_window_uri(uri));
  if (!url) return {};  // refused: nothing opens, and the hook never hears of it
  if (!core::new_window_may_act(cause)) return {};  // a page's own popup: nothing at all
  if (!hook) return {NewWindowAction::allow, nullptr};
  NewWindowResponse response;
  try {
    response = hook(std::move(*url), features, cause);
  } catch (...) {
    return {};
  }
  if (std::holds_alternative<NewWindowAllow>(response)) return {NewWindowAction::allow, nullptr};
  if (auto* create = std::get_if<NewWindowCreate>(&response); create != nullptr && create->window) {
    return {NewWindowAction::create, std::move(create->window)};
  }
  return {};
}

DownloadStartAnswer answer_download_start(const DownloadHook& hook, const Window& webview,
                                          const std::string& url,
                                          const std::filesystem::path& proposed) {
  if (!hook) return {};
  DownloadStartAnswer refused;
  refused.cancel = true;
  // The hook edits this event in place; its choice is read back from it below.
  DownloadEvent event = DownloadRequested{url, proposed};
  try {
    if (!hook(webview, event)) return refused;
  } catch (...) {
    return refused;
  }
  const auto& requested = std::get<DownloadRequested>(event);
  const std::filesystem::path& chosen = requested.destination;
  // A default answer neither cancels nor names a path, so the runtime's proposal stands.
  if (chosen.empty()) return {};
  const std::filesystem::path destination =
      chosen.is_absolute() ? chosen : proposed.parent_path() / chosen;
  DownloadStartAnswer answer;
  if (destination != proposed) answer.result_file_path = destination;
  // Independent of the comparison above: a reserved file is noted even when it is the very path
  // proposed.
  if (requested.destination_reserved) answer.placeholder = destination;
  return answer;
}

namespace {

const Url& local_origin_url() {
  // Parsed on first use and kept. The result is dereferenced unchecked, so local_origin must stay
  // an address that parses.
  static const Url url = *Url::parse(local_origin);
  return url;
}

bool same_origin_as_local(const Url& url) {
  const Url& local = local_origin_url();
  return url.scheme() == local.scheme() && url.has_host() && url.host() == local.host();
}

}  // namespace

bool is_local_origin(std::string_view uri) {
  auto url = Url::parse(uri);
  return url && same_origin_as_local(*url);
}

std::string local_address(std::string_view path) { return shell::local_address(local_origin, path); }

LocalReply local_reply(const BuiltinPages& pages, std::string_view request_uri) {
  auto url = Url::parse(request_uri);
  LocalResponse response;
  if (url && same_origin_as_local(*url)) {
    try {
      // Only the path chooses the page; query and fragment are left out.
      response = local_origin_response(pages, url->pathname());
    } catch (...) {
      response = LocalResponse{500, "Internal Server Error", "text/plain", {}};
    }
  } else {
    response = LocalResponse{404, "Not Found", "text/plain", "not found"};
  }
  LocalReply reply;
  reply.status = response.status;
  reply.reason = std::string(response.reason);
  reply.headers = "Content-Type: " + std::string(response.mime_type);
  reply.body = std::move(response.body);
  return reply;
}

std::string bridge_reply(std::optional<std::string_view> message, std::string_view source,
                         std::string_view label, const PermissionSet& permissions,
                         std::span<const Facility> facilities) {
  if (!message) {
    // A message that was no text still gets a reply, an error, and handle_bridge_message is not
    // called.
    return serialize_bridge_reply(
        {std::nullopt, std::unexpected(std::string("malformed message: not a text"))});
  }
  CallSite site;
  site.window_label = label;
  site.webview_label = label;
  // Decided from the sender's address and not from anything the message says about itself.
  site.local = is_local_origin(source);
  site.url = source;
  return serialize_bridge_reply(handle_bridge_message(*message, site, permissions, facilities));
}

std::expected<std::string, Error> browser_arguments(const std::optional<std::string>& additional,
                                                    const std::optional<Url>& proxy) {
  std::string arguments = additional.value_or(std::string());
  if (!proxy) return arguments;
  const std::string_view scheme = proxy->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5") {
    return std::unexpected(
        Error{"proxyUrl: the scheme \"" + std::string(scheme) + "\" is not one of a proxy"});
  }
  if (!proxy->has_host() || proxy->hostname().empty()) {
    return std::unexpected(Error{"proxyUrl names no host"});
  }
  if (!proxy->username().empty() || !proxy->password().empty()) {
    return std::unexpected(Error{"proxyUrl: a user name or password cannot be passed on"});
  }
  // An opaque host (socks) may hold quotes, which would split the command line the runtime
  // builds from these arguments.
  for (const char c : proxy->host()) {
    // Brackets and colons are let through for IPv6 hosts and the port.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']' ||
                       c == '%';
    if (!plain)
      return std::unexpected(Error{"proxyUrl: the host holds a character it cannot pass on"});
  }
  // Scheme, host and port only: the switch takes no path.
  if (!arguments.empty()) arguments.push_back(' ');
  arguments += "--proxy-server=";
  arguments += scheme;
  arguments += "://";
  arguments += proxy->host();
  return arguments;
}

Color web_view_background(Color color) noexcept {
  // Alpha 1 becomes 255 and 0 stays 0; the colour channels are kept in both cases.
  color.a = color.a == 0 ? std::uint8_t{0} : std::uint8_t{255};
  return color;
}

}  // namespace shell::win32
