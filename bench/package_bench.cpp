// Hot paths of the application package: page lookup with decoding, the local origin's answer,
// the permission check and a whole bridge call.
#include <benchmark/benchmark.h>

#include <vector>

#include "app_context.h"
#include "shell/local_origin.h"
#include "shell/permissions.h"

namespace {

// The page table is built once outside the loop, so only `get` is timed. The registrations below
// give the key as the page table expects it, with its leading slash and without a query.
void page_lookup(benchmark::State& state, const char* key) {
  const shell::BuiltinPages pages = builtin_pages();
  for (auto _ : state) benchmark::DoNotOptimize(pages.get(key));
}
BENCHMARK_CAPTURE(page_lookup, offline_page, "/index.html");
BENCHMARK_CAPTURE(page_lookup, manifest, "/manifest.json");
BENCHMARK_CAPTURE(page_lookup, missing, "/icons/icon-48.webp");

void local_origin_root(benchmark::State& state) {
  const shell::BuiltinPages pages = builtin_pages();
  // The request target carries a query, so unlike `page_lookup` the text passed in is not simply a
  // page's key.
  for (auto _ : state) benchmark::DoNotOptimize(shell::local_origin_response(pages, "/?x=1"));
}
BENCHMARK(local_origin_root);

void build_context(benchmark::State& state) {
  // `builtin_pages()` is called inside the loop here, so its cost is part of the result.
  for (auto _ : state) benchmark::DoNotOptimize(build_application_context(builtin_pages()));
}
BENCHMARK(build_context);

// Shared by the benchmarks below. Its address falls under the first URL pattern of the capability
// in `check_granting_capabilities`.
const shell::CallSite site{"main", "main", false, "https://kringwijzer.nl/account?tab=2"};

void check_application_grant(benchmark::State& state) {
  // The context is built once and only its permissions are kept, so the loop times the check
  // alone.
  const shell::PermissionSet permissions = build_application_context(builtin_pages()).permissions;
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::check_command(permissions.grant, "window.set_title", site));
  }
}
BENCHMARK(check_application_grant);

void check_granting_capabilities(benchmark::State& state) {
  const std::vector<shell::Capability> capabilities = {
      {"site",
       {"main*"},
       {},
       true,
       {"https://kringwijzer.nl/*", "https://*.kringwijzer.nl/*"},
       {"core:default", "opener:default"},
       {}}};
  // Resolved before the loop. `value()` throws when the capabilities cannot be resolved, so no
  // time is reported for a grant that does not exist.
  const auto grant = shell::resolve_grant(capabilities, "linux").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::check_command(grant, "window.inner_size", site));
  }
}
BENCHMARK(check_granting_capabilities);

void refused_bridge_call(benchmark::State& state) {
  const shell::PermissionSet permissions = build_application_context(builtin_pages()).permissions;
  for (auto _ : state) {
    // The message is text, so each round pays for reading the JSON as well as for the permission
    // check and the reply. The last argument passes no facilities.
    benchmark::DoNotOptimize(shell::handle_bridge_message(
        R"({"command":"window.set_title","args":{"title":"Kringwijzer"},"id":12})", site,
        permissions, {}));
  }
}
BENCHMARK(refused_bridge_call);

}  // namespace

BENCHMARK_MAIN();
