// The web-process half of the navigation guard. WebKitGTK's UI process cannot tell a frame's
// navigation from the main frame's before the request goes out; here, at "send-request", the
// engine has marked it (Sec-Fetch-Dest), so each main-frame request is put to the UI process,
// which asks the window's navigation hook, and waits for the answer. No answer means refused.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "../guard_protocol.h"

namespace {

using namespace shell::guard;

// Long enough for a busy UI thread, short enough that a stuck one does not freeze the page.
constexpr std::chrono::milliseconds answer_timeout{5000};

struct Channel {
  std::string socket_path;
  std::string token;
  int fd = -1;
  std::uint64_t sequence = 0;
  std::string buffer;  // received bytes not yet decoded
};

Channel* channel = nullptr;

void disconnect() {
  if (channel->fd >= 0) close(channel->fd);
  channel->fd = -1;
  channel->buffer.clear();
}

bool send_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(channel->fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool connect_channel() {
  if (channel->fd >= 0) return true;
  sockaddr_un address{};
  if (channel->socket_path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, channel->socket_path.c_str(), channel->socket_path.size() + 1);
  channel->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (channel->fd < 0) return false;
  if (connect(channel->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_all(encode(Hello{channel->token}))) {
    disconnect();
    return false;
  }
  return true;
}

// Blocks until the UI process answers this question; an answer to an earlier question that
// timed out is passed over.
bool ask(std::uint64_t page_id, Step step, std::string_view uri) {
  if (uri.size() > max_uri_size || !connect_channel()) return false;
  const std::uint64_t sequence = ++channel->sequence;
  if (!send_all(encode(Question{sequence, page_id, step, std::string(uri)}))) {
    disconnect();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  for (;;) {
    for (;;) {
      Decoded decoded = decode(channel->buffer);
      if (decoded.status == DecodeStatus::incomplete) break;
      const auto* answer = std::get_if<Answer>(&decoded.message);
      if (decoded.status == DecodeStatus::malformed || answer == nullptr) {
        disconnect();
        return false;
      }
      channel->buffer.erase(0, decoded.consumed);
      if (answer->sequence == sequence) return answer->allow;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{channel->fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = recv(channel->fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      disconnect();
      return false;
    }
    channel->buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  try {
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr || std::string_view(uri).starts_with(refused_scheme)) return FALSE;
    std::optional<std::string_view> fetch_dest;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
      if (const char* value = soup_message_headers_get_one(headers, "Sec-Fetch-Dest")) {
        fetch_dest = value;
      }
    }
    const char* page_uri = webkit_web_page_get_uri(page);
    std::optional<std::string_view> redirected_from;
    if (redirected_response != nullptr) {
      const char* from = webkit_uri_response_get_uri(redirected_response);
      redirected_from = from != nullptr ? from : "";
    }
    if (!is_main_frame_request(fetch_dest, page_uri != nullptr ? page_uri : "", uri,
                               redirected_from)) {
      return FALSE;
    }
    const Step step = redirected_response != nullptr ? Step::redirect : Step::first_request;
    if (ask(webkit_web_page_get_id(page), step, uri)) return FALSE;
    // A redirect step is cancelled cleanly; a first request is sent to our own scheme instead,
    // which fails without committing, so the page stays and the other host receives nothing.
    if (redirected_response != nullptr) return TRUE;
    webkit_uri_request_set_uri(request, std::string(refused_uri).c_str());
    return FALSE;
  } catch (...) {
    if (redirected_response != nullptr) return TRUE;
    webkit_uri_request_set_uri(request, std::string(refused_uri).c_str());
    return FALSE;
  }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  const gchar* socket_path = nullptr;
  const gchar* token = nullptr;
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) return;
  g_variant_get(data, "(&s&s)", &socket_path, &token);
  channel = new Channel{socket_path, token, -1, 0, {}};
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
