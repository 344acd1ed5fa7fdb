// A small, strict JSON reader and writer for the command bridge (RFC 8259): UTF-8 only, no
// duplicate member names, bounded nesting and object size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell::json {

struct Member;
struct Value;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // in document order

struct Number {
  std::string text;  // as written; valid JSON number syntax
};

struct Value {
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data;
};

struct Member {
  std::string name;
  Value value;
};

// Bounds on what a text may build, so that no input costs more than a few times its size.
struct Limits {
  std::size_t max_depth = 64;      // nested arrays and objects
  std::size_t max_members = 1024;  // members of one object
};

// The one value `text` holds, with nothing but white space around it.
std::expected<Value, std::string> parse(std::string_view text, Limits limits = {});

const Value* find(const Object& object, std::string_view name) noexcept;
// A number written as a plain non-negative integer of at most 2^53 - 1; nothing otherwise.
std::optional<std::uint64_t> as_index(const Number& number) noexcept;

// Compact JSON text.
std::string serialize(const Value& value);
// A JSON string literal for `text` (UTF-8).
std::string quote(std::string_view text);

}  // namespace shell::json
