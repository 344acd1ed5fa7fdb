// A web-process extension for tests only: what a compromised web process could do with the guard
// channel, from inside the sandbox, with the token every extension is given. The test loads it
// beside the real guard extension and drives it from the page: the main frame's own world gets
// kwHostile(name, address), which opens a channel of its own, sends what `name` says and returns
// what the UI process did with it: "closed" (it hung up), "answer <sequence> <allow>", or
// "silent" (no answer in time).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "guard_protocol.h"

namespace {

using namespace shell::guard;

std::string socket_path;
std::string token;

struct Connection {
  int fd = -1;
  std::string received;

  Connection() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Connection() {
    if (fd >= 0) close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False once the UI process no longer takes what is sent.
  bool send_bytes(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The next message from the UI process, "closed" when it hung up, "silent" after `wait_ms`.
  std::string outcome(int wait_ms = 3000) {
    for (;;) {
      const Decoded decoded = decode(received);
      if (decoded.status == DecodeStatus::malformed) return "malformed";
      if (decoded.status == DecodeStatus::message) {
        received.erase(0, decoded.consumed);
        const auto* answer = std::get_if<Answer>(&decoded.message);
        if (answer == nullptr) return "not an answer";
        return "answer " + std::to_string(answer->sequence) + " " + (answer->allow ? "1" : "0");
      }
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, wait_ms) <= 0) return "silent";
      char chunk[4096];
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return "closed";
      received.append(chunk, static_cast<std::size_t>(got));
    }
  }
};

std::string frame(std::string_view payload) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xffU));
  out.append(payload);
  return out;
}

std::string hello() { return encode(Hello{token}); }

std::string link_claim(std::uint64_t sequence, std::uint64_t page_id, std::string uri) {
  return encode(MainFrameLink{sequence, page_id, true, std::move(uri)});
}

// Sends `bytes` on a fresh channel and tells what came back.
std::string send_and_see(const std::string& bytes) {
  Connection connection;
  if (connection.fd < 0) return "no channel";
  if (!connection.send_bytes(bytes)) return "closed";
  return connection.outcome();
}

std::string run_case(std::string_view name, const std::string& address, std::uint64_t page_id) {
  const std::uint64_t now = monotonic_ms();
  const std::string question =
      encode(Question{1, page_id, Step::first_request, now + 5000, address});
  // Malformed, out of order or not ours: the UI process hangs up.
  if (name == "length-over-limit") return send_and_see(hello() + "\xff\xff\xff\x7f" + "junk");
  if (name == "unknown-type") return send_and_see(hello() + frame("\x7f"));
  if (name == "cut-fields") {
    std::string cut = question.substr(4, question.size() - 4 - 3);  // the address ends early
    return send_and_see(hello() + frame(cut));
  }
  if (name == "question-before-hello") return send_and_see(question);
  if (name == "wrong-token") return send_and_see(encode(Hello{std::string(64, '0')}) + question);
  if (name == "second-hello") return send_and_see(hello() + hello() + question);
  if (name == "answer-from-web") return send_and_see(hello() + encode(Answer{1, true}));
  if (name == "address-over-limit") {
    return send_and_see(hello() + encode(Question{1, page_id, Step::first_request, now + 5000,
                                                  std::string(max_uri_size + 1, 'a')}));
  }
  // Well-formed, but not to be acted on.
  if (name == "expired-question") {
    return send_and_see(hello() +
                        encode(Question{9, page_id, Step::first_request, now - 1, address}));
  }
  if (name == "question-of-no-page") {
    return send_and_see(
        hello() + encode(Question{3, page_id + 1000003, Step::first_request, now + 5000, address}));
  }
  // Click claims for a click that never happened: each is answered (the answer only says it was
  // noted); what matters is what the UI process does next.
  if (name == "claim") return send_and_see(hello() + link_claim(5, page_id, address));
  if (name == "claim-burst") {  // in batches, each read before the next goes
    constexpr std::uint64_t batches = 50;
    constexpr std::uint64_t batch = 100;
    Connection connection;
    if (connection.fd < 0 || !connection.send_bytes(hello())) return "closed";
    for (std::uint64_t first = 1; first <= batches * batch; first += batch) {
      std::string bytes;
      for (std::uint64_t i = first; i < first + batch; ++i)
        bytes += link_claim(i, page_id, address);
      if (!connection.send_bytes(bytes)) return "closed";
      for (std::uint64_t i = first; i < first + batch; ++i) {
        const std::string seen = connection.outcome();
        if (seen != "answer " + std::to_string(i) + " 1") {
          return "answer " + std::to_string(i) + " was: " + seen;
        }
      }
    }
    return "all " + std::to_string(batches * batch) + " answered";
  }
  // Claims sent without ever reading the answers: the UI process does not queue answers for a
  // peer that does not read them; it hangs up.
  if (name == "claim-flood-unread") {
    Connection connection;
    if (connection.fd < 0 || !connection.send_bytes(hello())) return "closed";
    for (std::uint64_t i = 1; i <= 200000; ++i) {
      if (!connection.send_bytes(link_claim(i, page_id, address))) return "closed";
    }
    return "all taken";
  }
  return "unknown case";
}

char* hostile(const char* name, const char* address, gpointer data) {
  const auto page_id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  const std::string result =
      run_case(name != nullptr ? name : "", address != nullptr ? address : "", page_id);
  return g_strdup(result.c_str());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  const auto page_id = static_cast<std::uintptr_t>(webkit_web_page_get_id(page));
  JSCValue* function = jsc_value_new_function(context, "kwHostile", G_CALLBACK(hostile),
                                              reinterpret_cast<gpointer>(page_id), nullptr,
                                              G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING);
  jsc_context_set_value(context, "kwHostile", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) return;
  const gchar* path = nullptr;
  const gchar* secret = nullptr;
  g_variant_get(data, "(&s&s)", &path, &secret);
  socket_path = path;
  token = secret;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
