// The updater's fetches through WinHTTP: the system's proxy settings, https to the site's host
// only, every redirect checked by us before it is followed, a size limit kept while reading. The
// installer is written under a temporary name in the profile and renamed once it is checked.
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

constexpr int max_redirects = 5;
constexpr int resolve_timeout_ms = 15'000;
constexpr int connect_timeout_ms = 15'000;
constexpr int send_timeout_ms = 30'000;
constexpr int receive_timeout_ms = 30'000;  // for each piece; a slow download may take long
constexpr std::size_t piece_size = 64 * 1024;
constexpr const wchar_t* partial_suffix = L".partial";

struct InternetCloser {
  void operator()(void* handle) const noexcept { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct FileCloser {
  void operator()(HANDLE file) const noexcept { CloseHandle(file); }
};
using File = std::unique_ptr<void, FileCloser>;

Error failure(std::string what) { return Error{std::move(what)}; }
Error failure(std::string what, DWORD error) {
  return Error{std::move(what) + ": error " + std::to_string(error)};
}

std::expected<Url, Error> fetchable_url(std::string_view address, std::string_view host) {
  auto url = Url::parse(address);
  if (!url) return std::unexpected(failure("not an address: " + std::string(address)));
  if (url->scheme() != "https") {
    return std::unexpected(failure("not an https address: " + std::string(url->href())));
  }
  if (url->hostname() != host || !url->port().empty() || !url->username().empty() ||
      !url->password().empty()) {
    return std::unexpected(failure("not on " + std::string(host) + ": " +
                                   std::string(url->href())));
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
  if (!response.connection) return std::unexpected(failure("WinHttpConnect failed", GetLastError()));
  // The address is sent as the URL parser wrote it: already escaped.
  response.request.reset(WinHttpOpenRequest(response.connection.get(), L"GET", target->c_str(),
                                            nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
  HINTERNET request = response.request.get();
  if (request == nullptr) return std::unexpected(failure("WinHttpOpenRequest failed", GetLastError()));
  // Redirects are ours to check; no cookies, no credentials of the user's for the site.
  if (!set_number(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !set_number(request, WINHTTP_OPTION_DISABLE_FEATURE,
                  WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION) ||
      !set_number(request, WINHTTP_OPTION_AUTOLOGON_POLICY,
                  WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return std::unexpected(failure("cannot set the request's options", GetLastError()));
  }
  if (session.user_proxy) apply_user_proxy(session.handle.get(), request, *whole);
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    return std::unexpected(failure("the request to " + std::string(url.href()) + " failed",
                                   GetLastError()));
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
  const auto [end, error] = std::from_chars(narrow->data(), narrow->data() + narrow->size(), length);
  if (error != std::errc() || end != narrow->data() + narrow->size()) return std::nullopt;
  return length;
}

std::expected<void, Error> read_body(HINTERNET request, std::uint64_t limit, const BodySink& sink) {
  const auto length = announced_length(request);
  if (length && *length > limit) {
    return std::unexpected(failure("the response is larger than " + std::to_string(limit) +
                                   " bytes (" + std::to_string(*length) + ")"));
  }
  std::vector<std::byte> piece(piece_size);
  std::uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request, piece.data(), static_cast<DWORD>(piece.size()), &read)) {
      return std::unexpected(failure("reading the response failed", GetLastError()));
    }
    if (read == 0) {
      // WinHTTP ends a body cut off before its announced length as if it were whole.
      if (length && total != *length) {
        return std::unexpected(failure("the response was cut off after " + std::to_string(total) +
                                       " of " + std::to_string(*length) + " bytes"));
      }
      return {};
    }
    total += read;
    if (total > limit) {
      return std::unexpected(failure("the response is larger than " + std::to_string(limit) +
                                     " bytes"));
    }
    if (auto taken = sink(std::span(piece).first(read)); !taken) return taken;
  }
}

std::string file_text(const std::filesystem::path& path) {
  return to_utf8(path.native()).value_or("<the file>");
}

}  // namespace

bool is_fetchable(std::string_view address, std::string_view host) {
  return fetchable_url(address, host).has_value();
}

std::expected<void, Error> fetch(const FetchRequest& request, const BodySink& sink) {
  auto url = fetchable_url(request.address, request.host);
  if (!url) return std::unexpected(std::move(url.error()));
  auto session = open_session(request.user_agent);
  if (!session) return std::unexpected(std::move(session.error()));
  for (int hop = 0; hop <= max_redirects; ++hop) {
    auto response = send(*session, *url);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == 200) return read_body(response->request.get(), request.limit, sink);
    if (!is_redirect(response->status)) {
      return std::unexpected(failure(std::string(url->href()) + " answered status " +
                                     std::to_string(response->status)));
    }
    const auto location = header(response->request.get(), WINHTTP_QUERY_LOCATION);
    const auto target = location ? to_utf8(*location) : std::nullopt;
    if (!target) return std::unexpected(failure("a redirect without a readable Location"));
    auto next = Url::parse(*target, &*url);
    if (!next) return std::unexpected(failure("a redirect to no address: " + *target));
    url = fetchable_url(next->href(), request.host);
    if (!url) return std::unexpected(failure("a redirect refused: " + url.error().message));
  }
  return std::unexpected(failure("more than " + std::to_string(max_redirects) + " redirects"));
}

std::expected<std::string, Error> fetch_bytes(const FetchRequest& request) {
  std::string body;
  auto fetched = fetch(request, [&body](std::span<const std::byte> piece) -> std::expected<void, Error> {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  });
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return body;
}

std::expected<std::filesystem::path, Error> updates_folder(const std::filesystem::path& profile) {
  const std::filesystem::path folder = profile / L"updates";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(failure("cannot create " + file_text(folder), GetLastError()));
  }
  return folder;
}

void remove_installer_files(const std::filesystem::path& folder, const std::wstring& file_name) {
  (void)DeleteFileW((folder / (file_name + partial_suffix)).c_str());
  (void)DeleteFileW((folder / file_name).c_str());
}

std::expected<std::filesystem::path, Error> download_installer(const InstallerDownload& download) {
  const std::filesystem::path partial = download.folder / (download.file_name + partial_suffix);
  const std::filesystem::path checked = download.folder / download.file_name;
  remove_installer_files(download.folder, download.file_name);
  // Whatever happens from here on, the half-downloaded or refused file goes.
  struct RemoveUnlessKept {
    const std::filesystem::path& file;
    bool kept = false;
    ~RemoveUnlessKept() {
      if (!kept) (void)DeleteFileW(file.c_str());
    }
  } cleanup{partial};

  Sha256Hasher hasher;
  if (!hasher.ok()) return std::unexpected(failure("the system cannot compute SHA-256"));
  std::uint64_t written = 0;
  {
    File file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      (void)file.release();
      return std::unexpected(failure("cannot create " + file_text(partial), GetLastError()));
    }
    FetchRequest request = download.request;
    request.limit = std::min(request.limit, download.size);
    auto fetched = fetch(request, [&](std::span<const std::byte> piece) -> std::expected<void, Error> {
      DWORD done = 0;
      if (!WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &done, nullptr) ||
          done != piece.size()) {
        return std::unexpected(failure("cannot write " + file_text(partial), GetLastError()));
      }
      written += done;
      if (!hasher.add(piece)) return std::unexpected(failure("hashing the installer failed"));
      return {};
    });
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (!FlushFileBuffers(file.get())) {
      return std::unexpected(failure("cannot write " + file_text(partial), GetLastError()));
    }
  }
  if (written != download.size) {
    return std::unexpected(failure("the installer has " + std::to_string(written) +
                                   " bytes, the feed says " + std::to_string(download.size)));
  }
  const auto digest = hasher.finish();
  if (!digest || *digest != download.sha256) {
    return std::unexpected(failure("the installer's SHA-256 is not the feed's"));
  }
  const auto program = executable_path();
  if (!program) return std::unexpected(failure("the running program's file is unknown"));
  if (auto same = same_signer(check_authenticode(*program), check_authenticode(partial)); !same) {
    return std::unexpected(std::move(same.error()));
  }
  if (!MoveFileExW(partial.c_str(), checked.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(failure("cannot rename " + file_text(partial), GetLastError()));
  }
  cleanup.kept = true;
  return checked;
}

}  // namespace shell::win32
