// Inputs for the decoder tests, each made once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brotli_test {

// Supplies the inputs for the decoder tests by name. input() builds each one from the constants
// and generators here, with fixed seeds so that a failing case can be repeated, and keeps it for
// later calls. The two pages are read from KW_WWW_DIR when that macro is defined and come from the
// small built-in samples otherwise.
inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file sets the fail bit on content, but str() still returns the empty string.
  content << file.rdbuf();
  return content.str();
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
  // The standard fixes the output of mt19937, so the same size and seed give the same bytes; a
  // longer run with the same seed starts with the shorter one.
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xff);
  return data;
}

// English prose: most of its words are in the static dictionary.
inline constexpr std::string_view english_prose =
    "The committee met on Tuesday evening to discuss the future of the community garden. After a "
    "long debate about the budget, the members agreed that the new greenhouse should be built "
    "before the winter, and that the volunteers would be asked to help with the painting of the "
    "fences. Several people pointed out that the water supply had been unreliable during the "
    "summer, which was the main reason why so many of the vegetables had failed. The treasurer "
    "explained that the council had offered a small grant for exactly this kind of improvement, "
    "provided that the application was submitted by the end of the month. Everyone thought this "
    "was a sensible plan. Children from the local school will visit the garden in the spring, "
    "when they can learn how seeds grow into plants, why insects matter, and what happens to "
    "the soil when it rains heavily for several days. \"It is important,\" said the chairwoman, "
    "\"that we keep the paths clear and the gates closed.\" The meeting ended at nine o'clock.\n";

// Text in several scripts, to exercise the UTF-8 literal contexts.
inline constexpr std::string_view multilingual_text =
    "Één café, naïeve coöperatie en een reünie in Zeeuws-Vlaanderen. "
    "Ελληνικά: η γρήγορη καφέ αλεπού πηδά πάνω από τον τεμπέλη σκύλο. "
    "Русский: съешь же ещё этих мягких французских булок да выпей чаю. "
    "日本語：いろはにほへと ちりぬるを わかよたれそ つねならむ。 "
    "中文：我能吞下玻璃而不伤身体。 한국어: 다람쥐 헌 쳇바퀴에 타고파. "
    "Emoji: 🌷🚲🧀 — “quotes” ‘and’ dashes – … ✓\n";

// A whole made of many repeats, with distances both near and far.
inline std::string repetitive_text() {
  // First 18,000 bytes with a nine-byte period, then a run that can be copied from distance 1,
  // then list items that recur every 37 lines, which is 915 bytes.
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "abcabcabd";
  data.append(50000, 'a');
  for (int i = 0; i < 3000; ++i) data += "<li class=\"item\">" + std::to_string(i % 37) + "</li>\n";
  return data;
}

// A mix of prose and random runs of `size` bytes, with the same passages recurring far apart.
inline std::string mixed_text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) {
    // On average one turn in eight adds random bytes, one adds the multilingual text and six add a
    // passage of prose.
    switch (random() % 8) {
      case 0:
        data += random_bytes(1 + random() % 3000, static_cast<unsigned>(random()));
        break;
      case 1:
        data += multilingual_text;
        break;
      default: {
        // from is at most size() - 1, so the passage has at least one byte and ends within the
        // prose; each turn therefore makes the loop advance.
        std::size_t from = random() % english_prose.size();
        data += english_prose.substr(from, 1 + random() % (english_prose.size() - from));
      }
    }
  }
  // The last passage usually overshoots, so the end is cut to the exact size, possibly in the
  // middle of a UTF-8 character.
  data.resize(size);
  return data;
}

// A stand-in for the built-in pages until www/ exists in the tree.
inline constexpr std::string_view sample_page =
    "<!DOCTYPE html>\n<html lang=\"nl\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Kringwijzer</title>\n</head>\n<body>\n<main>\n  <h1>Geen verbinding</h1>\n"
    "  <p>De app kan kringwijzer.nl nu niet bereiken.</p>\n</main>\n</body>\n</html>\n";
inline constexpr std::string_view sample_manifest =
    "{\n  \"background_color\": \"#FBF8FA\",\n  \"icons\": [\n    {\n"
    "      \"src\": \"../icons/icon-48.webp\",\n      \"type\": \"image/png\",\n"
    "      \"sizes\": \"48x48\",\n      \"purpose\": \"any maskable\"\n    }\n  ]\n}\n";

inline std::string page(std::string_view name) {
#ifdef KW_WWW_DIR
  return read_file(std::string(KW_WWW_DIR) + "/" + std::string(name));
#else
  // Any name other than index.html gets the manifest.
  return std::string(name == "index.html" ? sample_page : sample_manifest);
#endif
}

// The named input, made on first use.
inline const std::string& input(const std::string& name) {
  // References handed out stay valid as more inputs are added, because std::map does not move its
  // elements. There is no lock around the map, so call this from one thread at a time.
  static std::map<std::string, std::string> made;
  if (auto found = made.find(name); found != made.end()) return found->second;
  std::string data;
  if (name == "index_html")
    data = page("index.html");
  else if (name == "manifest_json")
    data = page("manifest.json");
  else if (name == "empty")
    data = "";
  else if (name == "one_byte")
    data = "k";
  else if (name == "random")
    data = random_bytes(70000, 1);
  else if (name == "repetitive")
    data = repetitive_text();
  else if (name == "prose")
    data = english_prose;
  else if (name == "multilingual")
    data = multilingual_text;
  else if (name == "mixed")
    data = mixed_text(300'000, 2);
  else if (name == "large")
    data = mixed_text(5'000'000, 3);
  else
    throw std::invalid_argument("no test input named " + name);
  // An unknown name has thrown before this point, so nothing is stored for it.
  return made.emplace(name, std::move(data)).first->second;
}

}  // namespace brotli_test
