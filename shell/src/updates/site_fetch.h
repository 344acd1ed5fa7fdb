// Fetching from the site only: redirects are followed here, a few at most, each hop's address
// checked to be on the site's host before it is asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "updates/platform.h"

namespace shell::updates {

inline constexpr int max_redirects = 3;

// GETs `address` through `fetch`, following at most `max_redirects` redirects on `site_host`.
// `done` gets a complete answer, or a result whose `error` says why there is none: an address or
// a redirect off the site's host counts as failed and is not fetched.
void fetch_on_site(const std::function<void(const std::string&, std::size_t, FetchDone)>& fetch,
                   const std::string& address, std::string site_host, std::size_t max_bytes,
                   FetchDone done);

}  // namespace shell::updates
