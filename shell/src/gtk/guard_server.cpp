// The UI end of the web-process guard: a Unix socket in a private folder. Each web process
// connects, proves itself with the token it got through the extension's initialisation data, and
// then asks, per main-frame request, whether it may go out. Answers come from the window's
// navigation hook, on the event-loop thread.
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backend.h"
#include "guard_protocol.h"

namespace shell::gtk {

namespace {

// Unanswered input beyond this from one web process means it is not speaking the protocol.
constexpr std::size_t max_buffered = guard::max_uri_size + 64;

void drop_client(AppState& app, GuardClient* client) {
  if (client->source != 0) g_source_remove(client->source);
  if (client->fd >= 0) close(client->fd);
  std::erase_if(app.guard.clients, [client](const auto& c) { return c.get() == client; });
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;  // the peer stopped reading: it will time out and refuse
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool decide(AppState& app, const guard::Question& question) {
  // The web process has refused it already; the hook must not act on it now.
  if (guard::expired(question, guard::monotonic_ms())) return false;
  const auto window = window_for_page(app, question.page_id);
  if (!window) return false;  // a page of no window of ours (or one closing): nothing is shown
  if (question.step == guard::Step::first_request) {
    if (window->navigation.take_approved_at_policy(question.uri)) return true;
    window->navigation.start_navigation();
  } else if (window->navigation.is_approved(question.uri)) {
    return true;  // the UI's redirect decision already asked the hook for this step
  }
  const bool allowed = ask_navigation_hook(app, *window, question.uri);
  if (allowed) window->navigation.approve(question.uri);
  return allowed;
}

// Handles every complete message in the client's buffer; false when the client must go.
bool handle_messages(AppState& app, GuardClient& client) {
  std::string_view pending = client.buffer;
  bool keep = true;
  while (keep) {
    guard::Decoded decoded = guard::decode(pending);
    if (decoded.status == guard::DecodeStatus::incomplete) break;
    if (decoded.status == guard::DecodeStatus::malformed) return false;
    pending.remove_prefix(decoded.consumed);
    if (!client.greeted) {
      const auto* hello = std::get_if<guard::Hello>(&decoded.message);
      if (hello == nullptr || !guard::same_token(hello->token, app.guard.token)) return false;
      client.greeted = true;
      continue;
    }
    if (const auto* link = std::get_if<guard::MainFrameLink>(&decoded.message)) {
      if (const auto window = window_for_page(app, link->page_id)) {
        const bool believed = window->navigation.expect_main_frame_link(
            link->uri, link->in_main_frame, NavigationMemory::Clock::now());
        // The engine refuses a web page's link to a local file itself, without a navigation
        // to decide: nothing else would tell the user that the click did nothing.
        if (believed && link->in_main_frame && link->uri.starts_with("file:") && window->core) {
          core::notice_nothing_opens(*window->core);
        }
      }
      keep = send_all(client.fd, guard::encode(guard::Answer{link->sequence, true}));
      continue;
    }
    if (const auto* asking = std::get_if<guard::AskingAnnouncement>(&decoded.message)) {
      if (const auto window = window_for_page(app, asking->page_id)) {
        window->asking.announce(asking->kind, AskingAnnouncements::Clock::now());
      }
      keep = send_all(client.fd, guard::encode(guard::Answer{asking->sequence, true}));
      continue;
    }
    const auto* question = std::get_if<guard::Question>(&decoded.message);
    if (question == nullptr) return false;
    const bool allow = decide(app, *question);
    keep = send_all(client.fd, guard::encode(guard::Answer{question->sequence, allow}));
  }
  client.buffer.erase(0, client.buffer.size() - pending.size());
  return keep && client.buffer.size() <= max_buffered;
}

gboolean client_readable(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<GuardClient*>(data);
  AppState& app = *client->app;
  char chunk[65536];
  ssize_t got;
  do {
    got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
  bool keep = got > 0;
  if (keep) {
    client->buffer.append(chunk, static_cast<std::size_t>(got));
    try {
      keep = handle_messages(app, *client);
    } catch (...) {
      keep = false;  // the web process then refuses on its own
    }
  }
  if (keep) return G_SOURCE_CONTINUE;
  client->source = 0;  // removed by returning G_SOURCE_REMOVE
  drop_client(app, client);
  return G_SOURCE_REMOVE;
}

// Only processes of this user may ask; the token then tells our web processes from others.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof credentials && credentials.uid == getuid();
}

gboolean client_connecting(gint listen_fd, GIOCondition, gpointer data) {
  auto* app = static_cast<AppState*>(data);
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  if (!peer_is_this_user(fd)) {
    close(fd);
    return G_SOURCE_CONTINUE;
  }
  auto client = std::make_unique<GuardClient>();
  client->app = app;
  client->fd = fd;
  client->source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 client_readable, client.get());
  app->guard.clients.push_back(std::move(client));
  return G_SOURCE_CONTINUE;
}

// A folder only this user can enter: under the runtime folder, else the temporary folder.
std::optional<std::filesystem::path> private_folder() {
  for (const char* base : {g_get_user_runtime_dir(), g_get_tmp_dir()}) {
    if (base == nullptr) continue;
    std::string pattern = (std::filesystem::path(base) / "kringwijzer-XXXXXX").string();
    // Room for the socket's name in sockaddr_un.
    if (pattern.size() + 16 >= sizeof(sockaddr_un::sun_path)) continue;
    if (g_mkdtemp_full(pattern.data(), 0700) != nullptr) return std::filesystem::path(pattern);
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, Error> start_guard_server(AppState& app) {
  auto token = guard::random_token();
  if (!token) return std::unexpected(Error{"no random source for the navigation guard"});
  auto folder = private_folder();
  if (!folder)
    return std::unexpected(Error{"cannot create a private folder for the navigation guard"});
  const std::filesystem::path path = *folder / "guard";

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) close(fd);
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    return std::unexpected(Error{"cannot listen for the navigation guard: " + reason});
  }
  app.guard.folder = *folder;
  app.guard.socket_path = path;
  app.guard.token = std::move(*token);
  app.guard.listen_fd = fd;
  app.guard.source = g_unix_fd_add(fd, G_IO_IN, client_connecting, &app);
  return {};
}

void stop_guard_server(AppState& app) {
  while (!app.guard.clients.empty()) drop_client(app, app.guard.clients.back().get());
  if (app.guard.source != 0) g_source_remove(app.guard.source);
  if (app.guard.listen_fd >= 0) close(app.guard.listen_fd);
  app.guard.source = 0;
  app.guard.listen_fd = -1;
  if (!app.guard.folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(app.guard.folder, ignored);
  }
}

}  // namespace shell::gtk
