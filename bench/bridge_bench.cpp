// A page's worst messages to the command bridge, each as large as the bridge reads: the time one
// costs the event-loop thread (the aim is well under 10 ms), and the size that was read.
#include <benchmark/benchmark.h>

#include <string>

#include "json.h"
#include "shell/permissions.h"

namespace {

namespace json = shell::json;

constexpr std::string_view head = R"({"command":"window.set_title","args":)";
constexpr std::string_view tail = "}";

// `head` + args + `tail`, with args grown by `next(i)` pieces while the message stays within the
// limit; `open` and `close` frame the pieces.
template <typename Piece>
std::string fill_to_limit(std::string_view open, std::string_view close, Piece next) {
  std::string args(open);
  for (std::size_t i = 0;; ++i) {
    const std::string piece = (i == 0 ? "" : ",") + next(i);
    if (head.size() + args.size() + piece.size() + close.size() + tail.size() >
        shell::bridge_message_limit) {
      break;
    }
    args += piece;
  }
  return std::string(head) + args + std::string(close) + std::string(tail);
}

// One object with as many distinct members as fit: what made the reader quadratic.
std::string one_wide_object() {
  return fill_to_limit("{", "}", [](std::size_t i) { return "\"" + std::to_string(i) + "\":0"; });
}

// Objects of 1024 members each, named alike up to their last characters, so that every name
// comparison of the duplicate check reads far.
std::string many_full_objects_with_long_names() {
  const std::string prefix(40, 'n');
  return fill_to_limit("{", "}", [&prefix](std::size_t i) {
    std::string object = "\"o" + std::to_string(i) + "\":{";
    for (std::size_t m = 0; m < 1024; ++m) {
      if (m != 0) object += ',';
      object += "\"" + prefix + std::to_string(m) + "\":0";
    }
    return object + "}";
  });
}

// Objects of 1024 members with the shortest names.
std::string many_full_objects() {
  return fill_to_limit("{", "}", [](std::size_t i) {
    std::string object = "\"o" + std::to_string(i) + "\":{";
    for (std::size_t m = 0; m < 1024; ++m) {
      if (m != 0) object += ',';
      object += "\"" + std::to_string(m) + "\":0";
    }
    return object + "}";
  });
}

std::string long_array() {
  return fill_to_limit("{\"a\":[", "]}", [](std::size_t) { return std::string("0"); });
}

std::string escaped_string() {
  std::string text = std::string(head) + "{\"t\":\"";
  while (text.size() + 12 + 3 + tail.size() <= shell::bridge_message_limit) {
    text += "\\ud83d\\ude00";
  }
  return text + "\"}" + std::string(tail);
}

std::string deep_nesting() {
  const std::string deep = std::string(60, '[') + std::string(60, ']');
  return fill_to_limit("{\"d\":[", "]}", [&deep](std::size_t) { return deep; });
}

void bridge_message(benchmark::State& state, std::string (*make)()) {
  const std::string message = make();
  const shell::PermissionSet permissions;  // nothing granted: the reply is a refusal
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::handle_bridge_message(message, {}, permissions, {}));
  }
  state.counters["bytes"] = static_cast<double>(message.size());
  state.counters["read"] = json::parse(message).has_value() ? 1 : 0;
}

BENCHMARK_CAPTURE(bridge_message, one_wide_object, one_wide_object)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bridge_message, full_objects_long_names, many_full_objects_with_long_names)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bridge_message, full_objects, many_full_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bridge_message, long_array, long_array)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bridge_message, escaped_string, escaped_string)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bridge_message, deep_nesting, deep_nesting)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
