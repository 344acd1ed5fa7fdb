// The updater's fetch through WinHTTP: one GET over https with the system's proxy settings, no
// redirect followed (the portable fetch decides on each), a size limit kept while reading.
#include "backend.h"
#include "updates.h"
// After backend.h, which brings windows.h.
#include <winhttp.h>

#include <charconv>
#include <memory>

#include "shell/url.h"
#include "utf.h"

namespace shell::win32 {
namespace {

constexpr int resolve_timeout_ms = 15'000;
constexpr int connect_timeout_ms = 15'000;
constexpr int send_timeout_ms = 30'000;
constexpr int receive_timeout_ms = 30'000;  // for each piece; a slow download may take long
constexpr std::size_t piece_size = 64 * 1024;

struct InternetCloser {
  void operator()(void* handle) const noexcept { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

Error failure(std::string what) { return Error{std::move(what)}; }
Error failure(std::string what, DWORD error) {
  return Error{std::move(what) + ": error " + std::to_string(error)};
}

std::expected<Url, Error> https_url(std::string_view address) {
  auto url = Url::parse(address);
  if (!url) return std::unexpected(failure("not an address: " + std::string(address)));
  // The request goes to port 443 over TLS whatever the address says: nothing else is fetched.
  if (url->scheme() != "https" || !url->port().empty() || !url->username().empty() ||
      !url->password().empty()) {
    return std::unexpected(failure("not a plain https address: " + std::string(url->href())));
  }
  return *url;
}

// Windows before 8.1 has no automatic proxy access type: the user's settings are applied to
// each request as the WinHTTP documentation describes for them.
void apply_user_proxy(HINTERNET session, HINTERNET request, const std::wstring& address) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  const auto release = [](wchar_t* text) {
    if (text != nullptr) GlobalFree(text);
  };
  WINHTTP_PROXY_INFO proxy{};
  bool found = false;
  if (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = config.lpszAutoConfigUrl != nullptr ? WINHTTP_AUTOPROXY_CONFIG_URL
                                                          : WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(session, address.c_str(), &options, &proxy) != FALSE;
  }
  if (found) {
    (void)WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
    release(proxy.lpszProxy);
    release(proxy.lpszProxyBypass);
  } else if (config.lpszProxy != nullptr) {
    proxy.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy.lpszProxy = config.lpszProxy;
    proxy.lpszProxyBypass = config.lpszProxyBypass;
    (void)WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
  }
  release(config.lpszAutoConfigUrl);
  release(config.lpszProxy);
  release(config.lpszProxyBypass);
}

struct Session {
  Internet handle;
  bool user_proxy = false;  // the proxy is applied to each request
};

std::expected<Session, Error> open_session(const std::string& user_agent) {
  const std::wstring agent = to_utf16(user_agent).value_or(L"Kringwijzer");
  Session session;
  session.handle.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.handle && GetLastError() == ERROR_INVALID_PARAMETER) {
    session.handle.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    session.user_proxy = true;
  }
  if (!session.handle) return std::unexpected(failure("WinHttpOpen failed", GetLastError()));
  if (!WinHttpSetTimeouts(session.handle.get(), resolve_timeout_ms, connect_timeout_ms,
                          send_timeout_ms, receive_timeout_ms)) {
    return std::unexpected(failure("WinHttpSetTimeouts failed", GetLastError()));
  }
  return session;
}

bool set_number(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::optional<std::wstring> header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  (void)WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

bool is_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Response {
  Internet connection;
  Internet request;
  DWORD status = 0;
};

std::expected<Response, Error> send(const Session& session, const Url& url) {
  const auto host = to_utf16(url.hostname());
  const auto target = to_utf16(std::string(url.pathname()) + std::string(url.search()));
  const auto whole = to_utf16(url.href());
  if (!host || !target || !whole) return std::unexpected(failure("the address is not UTF-8"));
  Response response;
  response.connection.reset(
      WinHttpConnect(session.handle.get(), host->c_str(), INTERNET_DEFAULT_HTTPS_PORT, 0));
  if (!response.connection)
    return std::unexpected(failure("WinHttpConnect failed", GetLastError()));
  // The address is sent as the URL parser wrote it: already escaped.
  response.request.reset(WinHttpOpenRequest(
      response.connection.get(), L"GET", target->c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  HINTERNET request = response.request.get();
  if (request == nullptr)
    return std::unexpected(failure("WinHttpOpenRequest failed", GetLastError()));
  // Redirects are ours to check; no cookies, no credentials of the user's for the site.
  if (!set_number(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !set_number(request, WINHTTP_OPTION_DISABLE_FEATURE,
                  WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION) ||
      !set_number(request, WINHTTP_OPTION_AUTOLOGON_POLICY,
                  WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return std::unexpected(failure("cannot set the request's options", GetLastError()));
  }
  if (session.user_proxy) apply_user_proxy(session.handle.get(), request, *whole);
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    return std::unexpected(
        failure("the request to " + std::string(url.href()) + " failed", GetLastError()));
  }
  DWORD size = sizeof response.status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &response.status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(failure("the response has no status", GetLastError()));
  }
  return response;
}

std::optional<std::uint64_t> announced_length(HINTERNET request) {
  const auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  const auto narrow = to_utf8(*text);
  if (!narrow) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] =
      std::from_chars(narrow->data(), narrow->data() + narrow->size(), length);
  if (error != std::errc() || end != narrow->data() + narrow->size()) return std::nullopt;
  return length;
}

updates::FetchResult failed(updates::FetchStatus status, std::string error) {
  updates::FetchResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

updates::FetchResult read_body(HINTERNET request, std::uint64_t limit, const BodySink& sink) {
  using updates::FetchStatus;
  const auto length = announced_length(request);
  if (length && *length > limit) {
    return failed(FetchStatus::too_large, "the answer announces " + std::to_string(*length) +
                                              " bytes, more than " + std::to_string(limit));
  }
  std::vector<std::byte> piece(piece_size);
  std::uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    // Never more than the limit allows, plus one byte to see that there is more.
    const auto wanted =
        static_cast<DWORD>(std::min<std::uint64_t>(piece.size(), limit - total + 1));
    if (!WinHttpReadData(request, piece.data(), wanted, &read)) {
      return failed(FetchStatus::failed,
                    failure("reading the answer failed", GetLastError()).message);
    }
    if (read == 0) {
      // WinHTTP ends a body cut off before its announced length as if it were whole.
      if (length && total != *length) {
        return failed(FetchStatus::failed, "the answer was cut off after " + std::to_string(total) +
                                               " of " + std::to_string(*length) + " bytes");
      }
      updates::FetchResult result;
      result.status = FetchStatus::complete;
      result.http_status = 200;
      return result;
    }
    total += read;
    if (total > limit) {
      return failed(FetchStatus::too_large,
                    "the answer is larger than " + std::to_string(limit) + " bytes");
    }
    if (auto taken = sink(std::span(piece).first(read)); !taken) {
      return failed(FetchStatus::failed, taken.error().message);
    }
  }
}

}  // namespace

updates::FetchResult fetch_once(const std::string& address, std::uint64_t limit,
                                const BodySink& sink, const std::string& user_agent) {
  using updates::FetchStatus;
  auto url = https_url(address);
  if (!url) return failed(FetchStatus::failed, url.error().message);
  auto session = open_session(user_agent);
  if (!session) return failed(FetchStatus::failed, session.error().message);
  auto response = send(*session, *url);
  if (!response) return failed(FetchStatus::failed, response.error().message);
  const DWORD status = response->status;
  if (status == 200) {
    auto result = read_body(response->request.get(), limit, sink);
    result.http_status = status;
    return result;
  }
  updates::FetchResult result;
  result.http_status = status;
  if (is_redirect(status)) {
    const auto location = header(response->request.get(), WINHTTP_QUERY_LOCATION);
    const auto text = location ? to_utf8(*location) : std::nullopt;
    if (!text) return failed(FetchStatus::failed, "a redirect without a readable Location");
    result.status = FetchStatus::redirect;
    result.location = *text;
    return result;
  }
  result.status = FetchStatus::refused;
  return result;
}

}  // namespace shell::win32
