// Percent-encoding and UTF-8: how bytes of the input are written into a URL's parts, and how
// ill-formed UTF-8 is read (each maximal ill-formed subpart as one U+FFFD).

#include "code_points.h"

namespace shell::url_detail {

namespace {

// What a lead byte announces: the sequence's length and the range of its second byte (Unicode's
// table of well-formed byte sequences); length 0 for a byte that leads no sequence.
struct Utf8Lead {
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
};

Utf8Lead utf8_lead(unsigned lead) {
  Utf8Lead found;
  if (lead >= 0xC2 && lead <= 0xDF) {
    found.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    found.length = 3;
    if (lead == 0xE0) found.low = 0xA0;
    if (lead == 0xED) found.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    found.length = 4;
    if (lead == 0xF0) found.low = 0x90;
    if (lead == 0xF4) found.high = 0x8F;
  }
  return found;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const unsigned lead = byte_at(text, i);
  if (lead < 0x80) return 1;
  const Utf8Lead expected = utf8_lead(lead);
  const std::size_t length = expected.length;
  if (length == 0 || i + length > text.size()) return 0;
  const unsigned second = byte_at(text, i + 1);
  if (second < expected.low || second > expected.high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const unsigned next = byte_at(text, i + k);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

// Number of bytes the UTF-8 decoder takes as one ill-formed sequence at text[i] (its maximal
// subpart), each of which becomes one U+FFFD.
std::size_t utf8_bad_length(std::string_view text, std::size_t i) {
  const Utf8Lead expected = utf8_lead(byte_at(text, i));
  if (expected.length == 0) return 1;
  unsigned low = expected.low, high = expected.high;
  std::size_t taken = 1;
  while (taken < expected.length && i + taken < text.size()) {
    const unsigned next = byte_at(text, i + taken);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  return taken;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

bool is_well_formed_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (byte_at(text, i) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_well_formed(std::string& out, std::string_view text, std::string_view skip) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = byte_at(text, i);
    if (c < 0x80) {
      if (!one_of(c, skip)) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) {
      out.append(replacement_character);
      i += utf8_bad_length(text, i);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

}  // namespace shell::url_detail
