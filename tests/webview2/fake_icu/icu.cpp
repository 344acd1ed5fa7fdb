// A stand-in for the system's icu.dll, placed in the Wine prefix's system folder to show which
// conversion of host names the Windows build picks and what it passes and reads. It knows no
// Unicode: its answer names the options of the object it was asked with, and the input decides the
// error bits it reports and the length of its answer.
//   "err-<hex>.<rest>"  reports the error bits <hex> with an answer
//   "len-<n>"           answers n letters "a" (needs a second call with a larger buffer)
//   anything else       answers "uts46-<options in hex>.<input>"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

struct Info {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};

struct Object {
  std::uint32_t options;
};

constexpr int buffer_overflow = 15;
constexpr int illegal_argument = 1;

}  // namespace

extern "C" {

__declspec(dllexport) Object* uidna_openUTS46(std::uint32_t options, int* status) {
  if (status == nullptr || *status > 0) return nullptr;
  return new (std::nothrow) Object{options};
}

__declspec(dllexport) void uidna_close(Object* object) { delete object; }

__declspec(dllexport) std::int32_t uidna_nameToASCII_UTF8(const Object* object, const char* name,
                                                          std::int32_t length, char* dest,
                                                          std::int32_t capacity, Info* info,
                                                          int* status) {
  if (status == nullptr || *status > 0) return 0;
  if (object == nullptr || name == nullptr || length < 0 || info == nullptr ||
      info->size != static_cast<std::int16_t>(sizeof(Info)) || dest == nullptr || capacity < 0) {
    *status = illegal_argument;
    return 0;
  }
  const std::string input(name, static_cast<std::size_t>(length));
  std::string answer;
  if (input.rfind("err-", 0) == 0) {
    info->errors = static_cast<std::uint32_t>(std::strtoul(input.c_str() + 4, nullptr, 16));
    answer = input;
  } else if (input.rfind("len-", 0) == 0) {
    answer.assign(static_cast<std::size_t>(std::strtoul(input.c_str() + 4, nullptr, 10)), 'a');
  } else {
    char options[16];
    std::snprintf(options, sizeof options, "%x", static_cast<unsigned>(object->options));
    answer = "uts46-" + std::string(options) + "." + input;
  }
  const auto needed = static_cast<std::int32_t>(answer.size());
  if (needed > capacity) {
    *status = buffer_overflow;
    return needed;
  }
  std::memcpy(dest, answer.data(), answer.size());
  return needed;
}

}  // extern "C"
