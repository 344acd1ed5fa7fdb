// The web-process half of the navigation guard. WebKitGTK's UI process cannot tell a frame's
// navigation from the main frame's before the request goes out; here, at "send-request", the
// engine has marked it (Sec-Fetch-Dest), so each main-frame request is put to the UI process,
// which asks the window's navigation hook, and waits for the answer. No answer means refused, and
// so does every main-frame request when the start-up data (the channel) is missing.
//
// Refusing that late comes after the engine has started the load (the page's beforeunload has run,
// its requests in flight are aborted). So, earlier: a user's click on a link that loads the main
// frame is reported, from a script world of our own in every frame, while the click is dispatched;
// the UI process then decides at the navigation policy stage, before any load starts.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "../guard_protocol.h"

namespace {

using namespace shell::guard;

struct Channel {
  std::string socket_path;
  std::string token;
  int fd = -1;
  std::uint64_t sequence = 0;
  std::string buffer;  // received bytes not yet decoded
};

// Null when the start-up data is missing: then every main-frame request is refused.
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
  if (channel == nullptr) return false;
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

// Sends the message made for the next sequence number and blocks until the UI process answers
// it; an answer to an earlier message that timed out is passed over. No answer in time is false.
template <typename MakeMessage>
bool exchange(MakeMessage make_message) {
  if (!connect_channel()) return false;
  const std::uint64_t sequence = ++channel->sequence;
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  const std::uint64_t deadline_ms =
      monotonic_ms() + static_cast<std::uint64_t>(answer_timeout.count());
  if (!send_all(encode(make_message(sequence, deadline_ms)))) {
    disconnect();
    return false;
  }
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

bool ask(std::uint64_t page_id, Step step, std::string_view uri) {
  if (uri.size() > max_uri_size) return false;
  return exchange([&](std::uint64_t sequence, std::uint64_t deadline_ms) {
    return Message(Question{sequence, page_id, step, deadline_ms, std::string(uri)});
  });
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

// Runs in our own script world of each frame (the page cannot see or remove it), first among
// the window's capture listeners. A user's plain click on a link whose target is the main frame:
// the frame's own links in the main frame, _top anywhere, _parent in a frame of the main frame.
// Only trusted events: a page's script cannot claim a navigation for the main frame this way.
// The page's own listeners run after this one and may change the link (a click tracker rewrites
// its address as the click passes): each change is seen when that listener returns, before the
// engine acts on the link, and the claim follows it (an empty one withdraws it).
constexpr const char* link_watch_script = R"JS((function (report, isMainFrame) {
  const watched = { attributes: true, attributeFilter: ['href', 'target', 'download'] };
  const claimOf = (link) => {
    if (!link.hasAttribute('href') || link.hasAttribute('download')) return '';
    let target = link.getAttribute('target');
    if (target === null) {
      const base = document.querySelector('base[target]');
      target = base === null ? '' : base.getAttribute('target');
    }
    target = target.trim().toLowerCase();
    const ownFrame = target === '' || target === '_self';
    return (ownFrame && isMainFrame) || target === '_top' ||
           (target === '_parent' && (isMainFrame || parent === top)) ? link.href : '';
  };
  addEventListener('click', function (event) {
    if (!event.isTrusted || event.button !== 0 || event.ctrlKey || event.shiftKey ||
        event.metaKey || event.altKey) return;
    let link = null;
    for (const node of event.composedPath()) {
      if (node.namespaceURI === 'http://www.w3.org/1999/xhtml' &&
          (node.localName === 'a' || node.localName === 'area') && node.hasAttribute('href')) {
        link = node;
        break;
      }
    }
    if (link === null) return;
    let claimed = claimOf(link);
    if (claimed !== '') report(claimed, isMainFrame);
    const observer = new MutationObserver(() => {
      const now = claimOf(link);
      if (now !== claimed) report(claimed = now, isMainFrame);
    });
    observer.observe(link, watched);
    observer.observe(document, Object.assign({ subtree: true }, watched));
    setTimeout(() => observer.disconnect(), 0);
  }, true);
}))JS";

std::uint64_t page_id_of(gpointer data) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

void report_main_frame_link(const char* uri, gboolean in_main_frame, gpointer data) {
  if (uri == nullptr || std::strlen(uri) > max_uri_size) return;
  // The answer only says the UI process has noted it; without one the request stage decides.
  exchange([&](std::uint64_t sequence, std::uint64_t) {
    return Message(MainFrameLink{sequence, page_id_of(data), in_main_frame != FALSE, uri});
  });
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  const auto page_id = static_cast<std::uintptr_t>(webkit_web_page_get_id(page));
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(report_main_frame_link),
      reinterpret_cast<gpointer>(page_id), nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  JSCValue* install = jsc_context_evaluate(context, link_watch_script, -1);
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* done = jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_BOOLEAN,
                                             webkit_frame_is_main_frame(frame), G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  if (install != nullptr) g_object_unref(install);
  g_object_unref(report);
  g_object_unref(context);
}

// Frames get no command channel: the page's own world of every frame but the main one loses the
// engine's message handlers before any of its scripts run (a page script cannot reach a new
// child frame's realm early enough, a srcdoc child for instance).
constexpr const char* hide_bridge_script =
    "(function () {"
    "  for (let o = window.webkit; o; o = Object.getPrototypeOf(o)) {"
    "    if (Object.prototype.hasOwnProperty.call(o, 'messageHandlers')) delete o.messageHandlers;"
    "  }"
    "})";

// Nor can a frame ask for a web permission: the UI process refuses what the main frame did not
// announce. The calls that ask are also answered here, at once, as a refusing user would answer
// them, so a frame's page does not wait on a request that goes nowhere. The replacements are fixed
// on the prototypes before any of the frame's scripts run, and the originals are left nowhere the
// frame can reach (a child frame it makes gets the same).
constexpr const char* refuse_permissions_script = R"JS((function () {
  'use strict';
  const later = setTimeout.bind(window);
  const dispatch = EventTarget.prototype.dispatchEvent;
  const reject = Promise.reject.bind(Promise);
  const resolve = Promise.resolve.bind(Promise);
  const notAllowed = () => new DOMException('The request is not allowed.', 'NotAllowedError');
  const fire = (target, type) => later(() => {
    dispatch.call(target, new Event(type, { bubbles: true, composed: true }));
  });
  // Replaced where the original is defined, which may be further up the prototype chain.
  const replace = (target, name, method) => {
    while (target && !Object.prototype.hasOwnProperty.call(target, name)) {
      target = Object.getPrototypeOf(target);
    }
    if (!target) return;
    const enumerable = Object.getOwnPropertyDescriptor(target, name).enumerable;
    Object.defineProperty(target, name,
                          { value: method, writable: false, configurable: false, enumerable });
  };
  const proto = (name) => (typeof window[name] === 'function' ? window[name].prototype : null);

  let watches = 0;
  const positionError = () => {
    const error = Object.create(proto('GeolocationPositionError') || Object.prototype);
    Object.defineProperties(error, {
      code: { value: 1 }, message: { value: 'User denied Geolocation' },
      PERMISSION_DENIED: { value: 1 }, POSITION_UNAVAILABLE: { value: 2 }, TIMEOUT: { value: 3 },
    });
    return error;
  };
  const refusePosition = (failure) => {
    if (typeof failure === 'function') later(() => failure(positionError()));
  };
  const geolocation = proto('Geolocation');
  replace(geolocation, 'getCurrentPosition', { getCurrentPosition(success, failure) {
    refusePosition(failure);
  } }.getCurrentPosition);
  replace(geolocation, 'watchPosition', { watchPosition(success, failure) {
    refusePosition(failure);
    return ++watches;
  } }.watchPosition);

  const media = proto('MediaDevices');
  replace(media, 'getUserMedia', { getUserMedia() { return reject(notAllowed()); } }.getUserMedia);
  replace(media, 'getDisplayMedia',
          { getDisplayMedia() { return reject(notAllowed()); } }.getDisplayMedia);
  replace(proto('Navigator'), 'webkitGetUserMedia', { webkitGetUserMedia(constraints, success,
                                                                         failure) {
    if (typeof failure === 'function') later(() => failure(notAllowed()));
  } }.webkitGetUserMedia);

  // Fullscreen is left to the engine, which grants it only to frames it was delegated to.
  const element = proto('Element');
  replace(element, 'requestPointerLock', { requestPointerLock() {
    fire(document, 'pointerlockerror');
    return reject(notAllowed());
  } }.requestPointerLock);

  if (typeof Notification === 'function') {
    replace(Notification, 'requestPermission', { requestPermission(callback) {
      if (typeof callback === 'function') later(() => callback('denied'));
      return resolve('denied');
    } }.requestPermission);
  }
  const clipboard = proto('Clipboard');
  replace(clipboard, 'read', { read() { return reject(notAllowed()); } }.read);
  replace(clipboard, 'readText', { readText() { return reject(notAllowed()); } }.readText);
  replace(proto('StorageManager'), 'persist', { persist() { return resolve(false); } }.persist);

  // Nor does a frame learn what the site was allowed: every state it reads is "denied" (the
  // engine would tell it the top page's, and turns a refusal it is told into "prompt").
  const denied = (target, name) => {
    const found = target && Object.getOwnPropertyDescriptor(target, name);
    if (!found || !found.configurable) return;  // an accessor, or a value the engine computes
    Object.defineProperty(target, name, {
      get: Object.getOwnPropertyDescriptor({ get [name]() { return 'denied'; } }, name).get,
      configurable: false, enumerable: found.enumerable });
  };
  denied(proto('PermissionStatus'), 'state');
  if (typeof Notification === 'function') denied(Notification, 'permission');
  replace(proto('Document'), 'requestStorageAccess',
          { requestStorageAccess() { return reject(notAllowed()); } }.requestStorageAccess);
}))JS";

// The main frame's calls that ask for a web permission tell the UI process, and wait until it has
// heard, just before they call the engine: the engine's request does not say which frame made it,
// so the UI process answers only requests that the main frame's document announced. A frame's
// request, by any call or engine path, known or not, finds no announcement and is refused there.
// A call on an object of another realm (a frame's, handed in by a same-origin frame) announces
// nothing. The wrappers keep each call's place and kind of property, so the site's own scripts can
// still wrap or replace them; the originals are kept nowhere else.
constexpr const char* announce_asking_script = R"JS((function (announce) {
  'use strict';
  const apply = Reflect.apply;
  const isInstance = Function.prototype[Symbol.hasInstance];
  const hasOwn = Object.prototype.hasOwnProperty;
  const lower = String.prototype.toLowerCase;
  const toText = String;
  const wrap = (type, name, kind, onlyWhen) => {
    if (typeof type !== 'function') return;
    let target = onlyWhen === 'static' ? type : type.prototype;
    while (target && !apply(hasOwn, target, [name])) target = Object.getPrototypeOf(target);
    if (!target) return;
    const descriptor = Object.getOwnPropertyDescriptor(target, name);
    const original = descriptor.value;
    if (typeof original !== 'function') return;
    const wrapper = { [name](...args) {
      const ours = onlyWhen === 'static' || apply(isInstance, type, [this]);
      if (ours && (typeof onlyWhen !== 'function' || onlyWhen(args))) announce(kind);
      return apply(original, this, args);
    } }[name];
    Object.defineProperty(target, name, {
      value: wrapper, writable: descriptor.writable, configurable: descriptor.configurable,
      enumerable: descriptor.enumerable });
  };
  wrap(window.Geolocation, 'getCurrentPosition', 'geolocation');
  wrap(window.Geolocation, 'watchPosition', 'geolocation');
  wrap(window.MediaDevices, 'getUserMedia', 'camera-and-microphone');
  wrap(window.Navigator, 'webkitGetUserMedia', 'camera-and-microphone');
  wrap(window.Notification, 'requestPermission', 'notifications', 'static');
  wrap(window.Clipboard, 'read', 'clipboard-read');
  wrap(window.Clipboard, 'readText', 'clipboard-read');
  wrap(window.Document, 'execCommand', 'clipboard-read',
       (args) => apply(lower, toText(args[0]), []) === 'paste');
}))JS";

void announce_asking(const char* kind_name, gpointer data) {
  using shell::WebPermissionKind;
  constexpr std::pair<std::string_view, WebPermissionKind> kinds[] = {
      {"geolocation", WebPermissionKind::geolocation},
      {"camera-and-microphone", WebPermissionKind::camera_and_microphone},
      {"notifications", WebPermissionKind::notifications},
      {"clipboard-read", WebPermissionKind::clipboard_read},
  };
  if (kind_name == nullptr) return;
  for (const auto& [name, kind] : kinds) {
    if (name != kind_name) continue;
    // Without an answer (no channel, no UI in time) the request is refused when it comes.
    exchange([&](std::uint64_t sequence, std::uint64_t) {
      return Message(AskingAnnouncement{sequence, page_id_of(data), kind});
    });
    return;
  }
}

// Runs `script`, a function expression, in `context` with `argument`; a failure is said on
// standard error (the page then asks nothing, or its frame keeps what it had).
void run_installer(JSCContext* context, const char* script, JSCValue* argument) {
  JSCValue* install = jsc_context_evaluate(context, script, -1);
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* done = argument != nullptr
                         ? jsc_value_function_call(install, JSC_TYPE_VALUE, argument, G_TYPE_NONE)
                         : jsc_value_function_call(install, G_TYPE_NONE);
    if (done != nullptr) g_object_unref(done);
  }
  if (install != nullptr) g_object_unref(install);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    std::fprintf(stderr, "kringwijzer: a page's guard failed: %s\n",
                 jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

void guard_main_frame(JSCContext* context, WebKitWebPage* page) {
  if (channel == nullptr) return;  // nothing can be announced: every request is refused
  const auto page_id = static_cast<std::uintptr_t>(webkit_web_page_get_id(page));
  JSCValue* announce = jsc_value_new_function(context, nullptr, G_CALLBACK(announce_asking),
                                              reinterpret_cast<gpointer>(page_id), nullptr,
                                              G_TYPE_NONE, 1, G_TYPE_STRING);
  run_installer(context, announce_asking_script, announce);
  g_object_unref(announce);
}

void guard_frame(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;
  if (webkit_frame_is_main_frame(frame)) {
    guard_main_frame(context, page);
  } else {
    for (const char* script : {hide_bridge_script, refuse_permissions_script}) {
      run_installer(context, script, nullptr);
    }
  }
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  // Without the channel every main-frame request is refused: failing open would show anything.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(guard_frame), nullptr);
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) {
    std::fputs("kringwijzer: the navigation guard got no start-up data; every page is refused\n",
               stderr);
    return;
  }
  const gchar* socket_path = nullptr;
  const gchar* token = nullptr;
  g_variant_get(data, "(&s&s)", &socket_path, &token);
  channel = new Channel{socket_path, token, -1, 0, {}};
  g_signal_connect(webkit_script_world_new(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
