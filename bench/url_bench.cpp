// shell::Url parsing speed: the conformance inputs, and the addresses the app sees most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json.h"
#include "shell/url.h"

namespace {

// Every parse case of urltestdata.json, each base parsed beforehand.
struct Conformance {
  std::vector<std::string> inputs;
  std::vector<std::optional<shell::Url>> bases;
  std::size_t bytes = 0;
};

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
      if (input == nullptr) continue;
      std::optional<shell::Url> parsed_base;
      if (base != nullptr) {
        auto b = shell::Url::parse(*base);
        if (!b) continue;  // the case is a failure by its base alone
        parsed_base = std::move(*b);
      }
      c.inputs.push_back(*input);
      c.bases.push_back(std::move(parsed_base));
      c.bytes += input->size();
    }
    return c;
  }();
  return data;
}

void parse_conformance_inputs(benchmark::State& state) {
  const Conformance& data = conformance();
  if (data.inputs.empty()) {
    state.SkipWithError("no urltestdata.json in " KW_WPT_DIR);
    return;
  }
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
  const auto base = shell::Url::parse("https://www.kringwijzer.nl/agenda/2025/mei?pagina=2");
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
  address.append(256 * 1024, 'A');
  for (auto _ : state) {
    auto url = shell::Url::parse(address);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(address.size()));
}
BENCHMARK(parse_long_data_url);

}  // namespace

BENCHMARK_MAIN();
