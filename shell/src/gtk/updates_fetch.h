// The update check's fetch on Linux: one GET through libsoup 3, asynchronous on the main loop.
#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "updates/platform.h"

namespace shell::gtk {

struct UpdateFetcher;  // the session and what is still running

// A fetcher whose session uses the system's proxy settings (the default GProxyResolver) and
// glib-networking's TLS with the system's trust store; its fetches are cancelled when it goes.
std::shared_ptr<UpdateFetcher> make_update_fetcher(const std::string& user_agent);

// The primitive of updates::UpdatePlatform::fetch: no redirect followed, the body read in chunks
// and stopped past `max_bytes`, a time-out on every read and on the whole.
void fetch_once(const std::shared_ptr<UpdateFetcher>& fetcher, const std::string& address,
                std::size_t max_bytes, updates::FetchDone done);

}  // namespace shell::gtk
