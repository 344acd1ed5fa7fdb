#include "updates/site_fetch.h"

#include <memory>

#include "updates/feed.h"

namespace shell::updates {
namespace {

struct SiteFetch {
  std::function<void(const std::string&, std::size_t, FetchDone)> fetch;
  std::string site_host;
  std::size_t max_bytes = 0;
  int redirects_left = max_redirects;
  FetchDone done;
};

FetchResult failure(std::string error) {
  FetchResult result;
  result.status = FetchStatus::failed;
  result.error = std::move(error);
  return result;
}

void step(const std::shared_ptr<SiteFetch>& state, const std::string& address) {
  const auto parsed = Url::parse(address);
  if (!parsed || !is_site_address(*parsed, state->site_host)) {
    state->done(failure(address + " is not on " + state->site_host));
    return;
  }
  const std::string href(parsed->href());
  state->fetch(href, state->max_bytes, [state, href](FetchResult result) {
    if (result.status != FetchStatus::redirect) {
      if (result.status == FetchStatus::refused && result.error.empty()) {
        result.error = href + " answered " + std::to_string(result.http_status);
      } else if (result.status == FetchStatus::too_large && result.error.empty()) {
        result.error = href + " is larger than any real one";
      }
      state->done(std::move(result));
      return;
    }
    if (state->redirects_left-- == 0) {
      state->done(failure(href + ": more than " + std::to_string(max_redirects) + " redirects"));
      return;
    }
    const auto next = Url::parse(result.location, href);
    if (!next) {
      state->done(failure(href + " redirects to an address that does not parse"));
      return;
    }
    step(state, std::string(next->href()));
  });
}

}  // namespace

void fetch_on_site(const std::function<void(const std::string&, std::size_t, FetchDone)>& fetch,
                   const std::string& address, std::string site_host, std::size_t max_bytes,
                   FetchDone done) {
  auto state = std::make_shared<SiteFetch>();
  state->fetch = fetch;
  state->site_host = std::move(site_host);
  state->max_bytes = max_bytes;
  state->done = std::move(done);
  step(state, address);
}

}  // namespace shell::updates
