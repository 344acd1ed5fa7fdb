// shell::Url parsing speed: the conformance inputs, and the addresses the app sees most. When
// built with ada (the parser in Node.js), it then times both side by side on the same inputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "json.h"
#include "shell/url.h"

#ifdef KW_BENCH_ADA
#include "ada.h"
#endif

namespace {

// Every parse case of urltestdata.json, each base parsed beforehand.
struct Conformance {
  // The three vectors run in parallel: index i is the same case in each, so an entry must be added
  // to all of them together.
  std::vector<std::string> inputs;
  std::vector<std::optional<shell::Url>> bases;
  // Kept as text because ada has to parse each base into its own type.
  std::vector<std::string> base_texts;  // empty where the case has no base
  // Input bytes only. The bases are parsed before timing, so they do not count towards throughput.
  std::size_t bytes = 0;
};

// Loaded on first use and kept until the program ends, so pointers to its bases stay valid for the
// comparison with ada. When the file cannot be read or is not an array the result is empty, and
// callers test `inputs` for that.
const Conformance& conformance() {
  static const Conformance data = [] {
    Conformance c;
    const auto document = json::read_file(std::string(KW_WPT_DIR) + "/urltestdata.json");
    const json::Array* cases = document ? document->array() : nullptr;
    if (cases == nullptr) return c;
    for (const json::Value& item : *cases) {
      const json::Value* input_value = item.find("input");
      const json::Value* base_value = item.find("base");
      const std::string* input = input_value != nullptr ? input_value->string() : nullptr;
      const std::string* base = base_value != nullptr ? base_value->string() : nullptr;
      // Entries without a string as input are not parse cases and are passed over.
      if (input == nullptr) continue;
      std::optional<shell::Url> parsed_base;
      if (base != nullptr) {
        auto b = shell::Url::parse(*base);
        if (!b) continue;  // the case is a failure by its base alone
        parsed_base = std::move(*b);
      }
      c.inputs.push_back(*input);
      c.bases.push_back(std::move(parsed_base));
      c.base_texts.push_back(base != nullptr ? *base : std::string());
      c.bytes += input->size();
    }
    return c;
  }();
  return data;
}

void parse_conformance_inputs(benchmark::State& state) {
  const Conformance& data = conformance();
  for (auto _ : state) {
    for (std::size_t i = 0; i < data.inputs.size(); ++i) {
      const shell::Url* base = data.bases[i] ? &*data.bases[i] : nullptr;
      auto url = shell::Url::parse(data.inputs[i], base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.inputs.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.bytes));
}
BENCHMARK(parse_conformance_inputs);

// Addresses as the app's navigation handler gets them from the web view.
const std::vector<std::string> site_addresses = {
    "https://kringwijzer.nl",
    "https://kringwijzer.nl/",
    "https://www.kringwijzer.nl/",
    "https://kringwijzer.nl/agenda",
    "https://kringwijzer.nl/agenda/2025/mei?categorie=lezingen&pagina=2",
    "https://www.kringwijzer.nl/leden/inloggen?terug=%2Fleden%2Fprofiel#formulier",
    "https://kringwijzer.nl/nieuws/bijeenkomst-in-het-buurthuis-de-kring#reacties",
    "https://kringwijzer.nl/zoeken?q=vrijwilligers+gezocht&sortering=datum",
    "https://kringwijzer.nl/static/css/site.8f3a2b.css",
    "https://cdn.example.net/fonts/inter-var.woff2?v=3.19",
    "https://www.openstreetmap.org/#map=17/52.37022/4.89517",
    "mailto:secretariaat@kringwijzer.nl?subject=Aanmelding%20nieuwsbrief",
    "tel:+31201234567",
    "about:blank",
    "data:text/html;charset=utf-8,%3Ch1%3EHallo%3C%2Fh1%3E",
    "blob:https://kringwijzer.nl/4c0f6a8e-1d2b-4f6e-9a51-3c7d2b8e9f10",
    "HTTPS://KRINGWIJZER.NL/Agenda",
    "https://kringwijzer.nl:443/./agenda/../nieuws/",
};

void parse_site_addresses(benchmark::State& state) {
  std::size_t bytes = 0;
  // Summed before the loop. The total covers one pass over the list and is multiplied by the
  // number of iterations afterwards.
  for (const auto& a : site_addresses) bytes += a.size();
  for (auto _ : state) {
    for (const auto& address : site_addresses) {
      auto url = shell::Url::parse(address);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(site_addresses.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(parse_site_addresses);

// Links in a page, resolved against the page's address.
void parse_relative_links(benchmark::State& state) {
  // Parsed once, so the loop times only the resolving of links. The query shows which links keep
  // it: `#inhoud` does, while `?pagina=3` replaces it and keeps the path.
  const auto base = shell::Url::parse("https://www.kringwijzer.nl/agenda/2025/mei?pagina=2");
  // One link for each way of using the base. `../april` drops `mei`, then `2025`, and gives
  // `/agenda/april`; `//kringwijzer.nl/leden` takes only the scheme, and the last link takes
  // nothing from the base.
  const std::vector<std::string> links = {
      "/",
      "../april",
      "./juni#top",
      "?pagina=3",
      "#inhoud",
      "//kringwijzer.nl/leden",
      "lezing-over-de-buurt",
      "/nieuws/archief/2024/",
      "https://kringwijzer.nl/contact",
  };
  for (auto _ : state) {
    for (const auto& link : links) {
      auto url = shell::Url::parse(link, &*base);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(links.size()));
}
BENCHMARK(parse_relative_links);

// Hosts that need UTS 46 (ICU) rather than the ASCII fast path.
void parse_idn_hosts(benchmark::State& state) {
  // The last host joins a label already in its `xn--` form to one written as the UTF-8 bytes of é,
  // so one address holds both forms.
  const std::vector<std::string> addresses = {
      "https://bücherhalle.de/",
      "https://straße.example/pad",
      "https://кринг.рф/",
      "https://例え.テスト/",
      "https://xn--bcherhalle-9db.de.\xC3\xA9/",
  };
  for (auto _ : state) {
    for (const auto& address : addresses) {
      auto url = shell::Url::parse(address);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(addresses.size()));
}
BENCHMARK(parse_idn_hosts);

// What the navigation rule reads from a parsed address: views, no allocation.
void read_scheme_and_host(benchmark::State& state) {
  const auto url = shell::Url::parse("https://www.kringwijzer.nl/agenda?x=1#y");
  for (auto _ : state) {
    benchmark::DoNotOptimize(url->scheme());
    benchmark::DoNotOptimize(url->hostname());
    benchmark::DoNotOptimize(url->has_host());
  }
}
BENCHMARK(read_scheme_and_host);

// A long address: a data URL of 256 KiB.
void parse_long_data_url(benchmark::State& state) {
  std::string address = "data:text/plain;base64,";
  // The prefix is 23 bytes, so the whole address is 262,167 bytes. Throughput is computed from
  // that full size.
  address.append(256 * 1024, 'A');
  for (auto _ : state) {
    auto url = shell::Url::parse(address);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}
BENCHMARK(parse_long_data_url);

#ifdef KW_BENCH_ADA
// ---- Side by side with ada ---------------------------------------------------------------------

// One input set for both parsers: the inputs and, per input, its base (or none) in each form.
struct SideBySide {
  // The fields are filled by position where sets are made, so their order matters.
  const char* name;
  std::vector<std::string> inputs;
  // Borrowed pointers, null for an input without a base. Whoever fills the set must keep the
  // parsed bases alive and in place until the comparison ends. Both pointer vectors need one entry
  // per input.
  std::vector<const shell::Url*> bases;
  std::vector<const ada::url_aggregator*> ada_bases;
};

// CPU time of this thread in nanoseconds: on a shared machine, time spent waiting for a core
// does not count.
double thread_cpu_ns() {
  timespec now{};
  // Only the calling thread's time is read, so work done on another thread would go unseen.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU nanoseconds per address of `parse_all` (which parses every address of a set once),
// over `rounds` rounds.
template <class ParseAll>
double ns_per_address(std::size_t count, int rounds, ParseAll parse_all) {
  // The clock is read once around all rounds, which spreads its own cost over many addresses.
  // `rounds` and `count` must both be above zero, since the result is divided by their product.
  const double start = thread_cpu_ns();
  for (int r = 0; r < rounds; ++r) parse_all();
  return (thread_cpu_ns() - start) / (static_cast<double>(rounds) * static_cast<double>(count));
}

// Takes its own copy, because sorting would otherwise disturb the caller's list. The list must not
// be empty: with no values the index `n / 2 - 1` would wrap around. For 15 values the result is
// the one at index 7; for 4 it is the mean of those at 1 and 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void compare_with_ada(const SideBySide& set, int repetitions) {
  const std::size_t count = set.inputs.size();
  const auto ours = [&set, count] {
    for (std::size_t i = 0; i < count; ++i) {
      auto url = shell::Url::parse(set.inputs[i], set.bases[i]);
      benchmark::DoNotOptimize(url);
    }
  };
  const auto theirs = [&set, count] {
    for (std::size_t i = 0; i < count; ++i) {
      auto url = ada::parse<ada::url_aggregator>(set.inputs[i], set.ada_bases[i]);
      benchmark::DoNotOptimize(url);
    }
  };
  // One untimed pass each, so that first-use costs and cold caches do not land in the measurement
  // of whichever parser goes first.
  ours();
  theirs();
  // A single timed pass estimates the cost of the set. The floor of 1 ns keeps the division below
  // from dividing by zero when the clock shows no progress.
  const double once = std::max(ns_per_address(count, 1, ours) * static_cast<double>(count), 1.0);
  // Aims at 20 ms per run: 18 addresses at 500 ns take 9,000 ns a pass, which gives 2,222 rounds.
  // A set slower than 20 ms still gets one round. The number comes from our parser and is used for
  // both, so both do the same amount of work.
  const int rounds = std::max(1, static_cast<int>(20e6 / once));
  std::vector<double> our_times, ada_times, ratios;
  for (int k = 0; k < repetitions; ++k) {  // interleaved, so that load changes hit both
    our_times.push_back(ns_per_address(count, rounds, ours));
    ada_times.push_back(ns_per_address(count, rounds, theirs));
    // Each ratio comes from two neighbouring runs, so a slow spell that covers both largely
    // cancels out. The median of these can therefore differ from the ratio of the two medians;
    // both are printed.
    ratios.push_back(our_times.back() / ada_times.back());
  }
  // The goal is fixed text for the reader. The result is not tested against it and does not change
  // the exit status.
  std::printf("%-22s %8zu %10.1f %10.1f %8.2f %8.2f   <= 1.2\n", set.name, count,
              median(our_times), median(ada_times), median(our_times) / median(ada_times),
              median(ratios));
}

void compare_with_ada() {
  constexpr int repetitions = 15;
  std::printf("\nshell::Url beside ada %s, thread CPU time, medians of %d interleaved runs of "
              "about 20 ms each:\n",
              ADA_VERSION, repetitions);
  std::printf("%-22s %8s %10s %10s %8s %8s   %s\n", "input set", "inputs", "ours ns", "ada ns",
              "ratio", "median", "goal");
  std::printf("%-22s %8s %10s %10s %8s %8s\n", "", "", "/address", "/address", "", "of ratios");

  SideBySide site{"site addresses", site_addresses, {}, {}};
  site.bases.assign(site.inputs.size(), nullptr);
  site.ada_bases.assign(site.inputs.size(), nullptr);
  compare_with_ada(site, repetitions);

  const Conformance& data = conformance();
  // ada's bases, parsed once; a case whose base ada refuses is left out of both timings.
  std::vector<std::optional<ada::url_aggregator>> ada_bases(data.inputs.size());
  SideBySide conformance_set{"conformance inputs", {}, {}, {}};
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < data.inputs.size(); ++i) {
    if (!data.base_texts[i].empty()) {
      auto base = ada::parse<ada::url_aggregator>(data.base_texts[i]);
      if (!base) {
        ++left_out;
        continue;
      }
      ada_bases[i] = std::move(*base);
    }
    conformance_set.inputs.push_back(data.inputs[i]);
    conformance_set.bases.push_back(data.bases[i] ? &*data.bases[i] : nullptr);
    conformance_set.ada_bases.push_back(ada_bases[i] ? &*ada_bases[i] : nullptr);
  }
  compare_with_ada(conformance_set, repetitions);
  if (left_out > 0) std::printf("(%zu conformance cases left out: ada refuses their base)\n", left_out);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (conformance().inputs.empty()) {
    std::fprintf(stderr, "url_bench: no parse cases in %s/urltestdata.json\n", KW_WPT_DIR);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef KW_BENCH_ADA
  compare_with_ada();
#else
  std::printf("\nno ada built in (configure with -DKW_ADA_DIR=<folder of ada.h and ada.cpp>): "
              "the side-by-side comparison is skipped\n");
#endif
  return 0;
}
