#include "updates_fetch.h"

#include "gobject_ref.h"

#include <gio/gio.h>

#include <optional>

namespace shell::gtk {

namespace {

constexpr guint read_timeout_seconds = 30;  // no byte for this long: the fetch fails
constexpr guint whole_timeout_seconds = 120;
constexpr gsize chunk_size = 16 * 1024;

template <typename T>
using Owned = GObjectRef<T>;

}  // namespace

struct UpdateFetcher {
  Owned<SoupSession> session;
  Owned<GCancellable> cancellable;  // cancels every fetch still running when the fetcher goes
  ~UpdateFetcher() { g_cancellable_cancel(cancellable.get()); }
};

namespace {

struct Fetch {
  std::weak_ptr<UpdateFetcher> fetcher;
  Owned<SoupMessage> message;
  Owned<GInputStream> body_stream;
  Owned<GCancellable> cancellable;  // this fetch's: the whole-fetch time-out cancels it
  gulong fetcher_cancelled = 0;
  guint whole_timeout = 0;
  std::optional<goffset> announced_length;
  bool decoded = false;  // a Content-Encoding: the length announced is not the body's
  std::size_t max_bytes = 0;
  std::string body;
  updates::FetchDone done;
};

void finish(Fetch* fetch, updates::FetchResult result) {
  std::unique_ptr<Fetch> owned(fetch);
  if (fetch->whole_timeout != 0) g_source_remove(fetch->whole_timeout);
  if (const auto fetcher = fetch->fetcher.lock()) {
    g_cancellable_disconnect(fetcher->cancellable.get(), fetch->fetcher_cancelled);
  }
  if (fetch->body_stream) {
    g_input_stream_close(fetch->body_stream.get(), nullptr, nullptr);
  }
  // A fetcher gone means the checker is gone: nobody to tell.
  if (!fetch->fetcher.expired()) fetch->done(std::move(result));
}

updates::FetchResult failed(std::string error) {
  updates::FetchResult result;
  result.status = updates::FetchStatus::failed;
  result.error = std::move(error);
  return result;
}

std::string describe(const std::string& what, const GError* error) {
  return what + ": " + (error != nullptr ? error->message : "unknown failure");
}

std::string address_of(const Fetch& fetch) {
  g_autofree char* text = g_uri_to_string(soup_message_get_uri(fetch.message.get()));
  return text != nullptr ? text : "";
}

void read_more(Fetch* fetch);

void chunk_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) chunk =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
  if (chunk == nullptr) {
    finish(fetch, failed(describe(address_of(*fetch) + " was cut off", error)));
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    if (!fetch->decoded && fetch->announced_length &&
        *fetch->announced_length != static_cast<goffset>(fetch->body.size())) {
      finish(fetch, failed(address_of(*fetch) + " was cut off"));
      return;
    }
    updates::FetchResult complete;
    complete.status = updates::FetchStatus::complete;
    complete.http_status = soup_message_get_status(fetch->message.get());
    complete.body = std::move(fetch->body);
    finish(fetch, std::move(complete));
    return;
  }
  if (fetch->body.size() + size > fetch->max_bytes) {
    updates::FetchResult too_large;
    too_large.status = updates::FetchStatus::too_large;
    too_large.error = address_of(*fetch) + " is larger than any real feed (over " +
                      std::to_string(fetch->max_bytes) + " bytes)";
    finish(fetch, std::move(too_large));
    return;
  }
  fetch->body.append(bytes, size);
  read_more(fetch);
}

void read_more(Fetch* fetch) {
  // At most the limit and one byte: a larger body is known as one without reading it.
  const gsize wanted = std::min<gsize>(chunk_size, fetch->max_bytes - fetch->body.size() + 1);
  g_input_stream_read_bytes_async(fetch->body_stream.get(), wanted, G_PRIORITY_DEFAULT,
                                  fetch->cancellable.get(), chunk_read, fetch);
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void sent(GObject* session, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  g_autoptr(GError) error = nullptr;
  fetch->body_stream.reset(soup_session_send_finish(SOUP_SESSION(session), result, &error));
  if (!fetch->body_stream) {
    finish(fetch, failed(describe(address_of(*fetch), error)));
    return;
  }
  SoupMessage* message = fetch->message.get();
  const guint status = soup_message_get_status(message);
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  updates::FetchResult answer;
  answer.http_status = status;
  if (is_redirect(status)) {
    const char* location = soup_message_headers_get_one(headers, "Location");
    if (location == nullptr) {
      finish(fetch, failed(address_of(*fetch) + " redirects without a Location"));
      return;
    }
    answer.status = updates::FetchStatus::redirect;
    answer.location = location;
    finish(fetch, std::move(answer));
    return;
  }
  if (status < 200 || status > 299) {
    answer.status = updates::FetchStatus::refused;
    finish(fetch, std::move(answer));
    return;
  }
  fetch->decoded = soup_message_headers_get_one(headers, "Content-Encoding") != nullptr;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    fetch->announced_length = soup_message_headers_get_content_length(headers);
    if (!fetch->decoded && *fetch->announced_length > static_cast<goffset>(fetch->max_bytes)) {
      answer.status = updates::FetchStatus::too_large;
      answer.error = address_of(*fetch) + " is larger than any real feed (" +
                     std::to_string(*fetch->announced_length) + " bytes)";
      finish(fetch, std::move(answer));
      return;
    }
  }
  read_more(fetch);
}

gboolean whole_timeout(gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  fetch->whole_timeout = 0;
  g_cancellable_cancel(fetch->cancellable.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<UpdateFetcher> make_update_fetcher(const std::string& user_agent) {
  auto fetcher = std::make_shared<UpdateFetcher>();
  // The session's default proxy resolver and TLS database are the system's.
  fetcher->session.reset(soup_session_new_with_options("user-agent", user_agent.c_str(), "timeout",
                                                       read_timeout_seconds, "idle-timeout",
                                                       read_timeout_seconds, nullptr));
  fetcher->cancellable.reset(g_cancellable_new());
  return fetcher;
}

void fetch_once(const std::shared_ptr<UpdateFetcher>& fetcher, const std::string& address,
                std::size_t max_bytes, updates::FetchDone done) {
  auto fetch = std::make_unique<Fetch>();
  fetch->fetcher = fetcher;
  fetch->max_bytes = max_bytes;
  fetch->done = std::move(done);
  fetch->message.reset(soup_message_new("GET", address.c_str()));
  if (!fetch->message) {
    fetch->done(failed(address + " is not an address libsoup takes"));
    return;
  }
  // Redirects are the checker's: each hop's host is checked before it is asked for.
  soup_message_add_flags(fetch->message.get(), SOUP_MESSAGE_NO_REDIRECT);
  fetch->cancellable.reset(g_cancellable_new());
  fetch->fetcher_cancelled = g_cancellable_connect(
      fetcher->cancellable.get(),
      G_CALLBACK(+[](GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }),
      fetch->cancellable.get(), nullptr);
  Fetch* running = fetch.release();
  running->whole_timeout = g_timeout_add_seconds(whole_timeout_seconds, whole_timeout, running);
  soup_session_send_async(fetcher->session.get(), running->message.get(), G_PRIORITY_DEFAULT,
                          running->cancellable.get(), sent, running);
}

}  // namespace shell::gtk
