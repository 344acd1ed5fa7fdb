// The navigation rule runs for every navigation: time per call, and allocations per call (must be 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "lib.h"

namespace {
// Counts allocations from the whole program, including the benchmark library's own. Relaxed order
// is enough because the counter guards no other data.
std::atomic<std::size_t> allocations{0};
}

// Replaces the global allocator. `malloc(0)` may return null, which would look like a failure
// here, so a request for zero bytes asks for one.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced `operator new` comes from `malloc`, so both forms of delete must hand
// it to `free`.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<shell::Url> addresses() {
  std::vector<shell::Url> urls;
  for (const char* text :
       {"https://kringwijzer.nl/agenda?week=3", "https://www.kringwijzer.nl/", "about:blank",
        "https://kringwijzer.nl.evil.example/", "http://kringwijzer.nl/", "mailto:a@b.example",
        "https://evil.example/very/long/path/that/does/not/matter?q=1#x", "data:text/plain,x",
        "blob:https://kringwijzer.nl/2f1e7c44-0c36-4c1d-9d0c-5f3b0a0b6f7e",
        "blob:https://evil.example/2f1e7c44-0c36-4c1d-9d0c-5f3b0a0b6f7e", "about:srcdoc"}) {
    if (auto url = shell::Url::parse(text)) urls.push_back(*url);
  }
  return urls;
}

void BM_is_allowed_url(benchmark::State& state) {
  const auto urls = addresses();
  // Read after the addresses are built, so their allocations are not counted.
  const std::size_t before = allocations.load();
  std::size_t calls = 0;
  for (auto _ : state) {
    for (const auto& url : urls) {
      benchmark::DoNotOptimize(is_allowed_url(url));
      ++calls;
    }
  }
  // The right side is evaluated before `counters[...]` inserts its entry, so that insertion is not
  // counted. One allocation in a pass over 11 addresses would show as about 0.09.
  state.counters["allocations_per_call"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(calls);
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK(BM_is_allowed_url);

}  // namespace

BENCHMARK_MAIN();
