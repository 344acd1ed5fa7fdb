/*
 * Turns guard messages into length-prefixed byte frames and back, and holds the clock, token and
 * main-frame checks that go with them. On the way out, payload_of writes a type byte and the
 * fields, and encode puts the length in front. On the way in, decode checks the length, then
 * parse_payload reads the fields through a Reader. The two field orders are matched by hand, so a
 * change to one needs the same change in the other. No state is kept between calls: the caller
 * keeps the buffer and drops the consumed bytes.
 */
#include "guard_protocol.h"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>

namespace shell::guard {
namespace {

// These values are the first payload byte on the wire, so both processes must agree on them.
enum class Type : std::uint8_t {
  hello = 1,
  question = 2,
  answer = 3,
  main_frame_link = 4,
  asking_announcement = 5
};

constexpr std::size_t header_size = 4;
// The largest payload: a question with the longest address.
constexpr std::size_t max_payload = 1 + 8 + 8 + 1 + 8 + 4 + max_uri_size;

// Lowest byte first, whatever the machine's own order: 300 becomes 2c 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
}

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
}

// The length goes first in 32 bits, so the text must be shorter than 4 GiB.
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads fields from a payload; any read past its end marks it failed.
struct Reader {
  // The part not read yet. It is a view, so the input must outlive the reader.
  std::string_view data;
  bool failed = false;

  // Takes at most 8 bytes, the width of the result. A short read returns 0 and consumes nothing,
  // but failed stays set, so callers may check once after several reads.
  std::uint64_t take(std::size_t bytes) {
    if (data.size() < bytes) {
      failed = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      // Without the unsigned cast a byte of 0x80 or more could be sign-extended and overwrite the
      // higher bits.
      value |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
    }
    data.remove_prefix(bytes);
    return value;
  }

  std::string text(std::size_t limit) {
    const std::size_t size = take(4);
    // The claimed size is checked against the limit and the bytes present before anything is
    // copied.
    if (failed || size > limit || data.size() < size) {
      failed = true;
      return {};
    }
    std::string value(data.substr(0, size));
    data.remove_prefix(size);
    return value;
  }
};

std::string payload_of(const Message& message) {
  std::string out;
  if (const auto* hello = std::get_if<Hello>(&message)) {
    out.push_back(static_cast<char>(Type::hello));
    put_text(out, hello->token);
  } else if (const auto* question = std::get_if<Question>(&message)) {
    out.push_back(static_cast<char>(Type::question));
    put_u64(out, question->sequence);
    put_u64(out, question->page_id);
    out.push_back(static_cast<char>(question->step));
    put_u64(out, question->deadline_ms);
    put_text(out, question->uri);
  } else if (const auto* link = std::get_if<MainFrameLink>(&message)) {
    out.push_back(static_cast<char>(Type::main_frame_link));
    put_u64(out, link->sequence);
    put_u64(out, link->page_id);
    out.push_back(link->in_main_frame ? '\1' : '\0');
    put_text(out, link->uri);
  } else if (const auto* asking = std::get_if<AskingAnnouncement>(&message)) {
    out.push_back(static_cast<char>(Type::asking_announcement));
    put_u64(out, asking->sequence);
    put_u64(out, asking->page_id);
    out.push_back(static_cast<char>(asking->kind));
  } else {
    // The one alternative left. A new message type needs its own branch above, or std::get throws
    // here.
    const auto& answer = std::get<Answer>(message);
    out.push_back(static_cast<char>(Type::answer));
    put_u64(out, answer.sequence);
    out.push_back(answer.allow ? '\1' : '\0');
  }
  return out;
}

std::optional<Message> parse_payload(std::string_view payload) {
  Reader reader{payload};
  // An empty payload reads as 0, which is no Type, and ends in the default case.
  const auto type = static_cast<Type>(reader.take(1));
  Message message;
  switch (type) {
    case Type::hello:
      // A shorter token still parses; same_token rejects it by its length.
      message = Hello{reader.text(token_size)};
      break;
    case Type::question: {
      Question question;
      question.sequence = reader.take(8);
      question.page_id = reader.take(8);
      const std::uint64_t step = reader.take(1);
      // Range checks come before the casts, so no enum gets an unnamed value. A read past the end
      // gives 0, passes here and is caught by the final check.
      if (step > 1) return std::nullopt;
      question.step = static_cast<Step>(step);
      question.deadline_ms = reader.take(8);
      question.uri = reader.text(max_uri_size);
      message = std::move(question);
      break;
    }
    case Type::main_frame_link: {
      MainFrameLink link;
      link.sequence = reader.take(8);
      link.page_id = reader.take(8);
      const std::uint64_t in_main_frame = reader.take(1);
      if (in_main_frame > 1) return std::nullopt;
      link.in_main_frame = in_main_frame == 1;
      link.uri = reader.text(max_uri_size);
      message = std::move(link);
      break;
    }
    case Type::asking_announcement: {
      AskingAnnouncement asking;
      asking.sequence = reader.take(8);
      asking.page_id = reader.take(8);
      const std::uint64_t kind = reader.take(1);
      // This bound needs `other` to stay the highest kind; one numbered above it would be refused.
      if (kind > static_cast<std::uint64_t>(WebPermissionKind::other)) return std::nullopt;
      asking.kind = static_cast<WebPermissionKind>(kind);
      message = asking;
      break;
    }
    case Type::answer: {
      Answer answer;
      answer.sequence = reader.take(8);
      const std::uint64_t allow = reader.take(1);
      if (allow > 1) return std::nullopt;
      answer.allow = allow == 1;
      message = answer;
      break;
    }
    default:
      return std::nullopt;
  }
  // Bytes left over are refused just like missing ones.
  if (reader.failed || !reader.data.empty()) return std::nullopt;
  return message;
}

}  // namespace

// An Answer has 1 + 8 + 1 = 10 payload bytes, so its frame is 14 bytes and starts with 0a 00 00
// 00.
std::string encode(const Message& message) {
  const std::string payload = payload_of(message);
  std::string frame;
  frame.reserve(header_size + payload.size());
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return frame;
}

Decoded decode(std::string_view input) {
  Reader header{input};
  const std::size_t length = header.take(header_size);
  if (header.failed) return {DecodeStatus::incomplete, {}, 0};
  // Judged from the header alone, so an impossible length is refused at once instead of waiting
  // for bytes to arrive.
  if (length == 0 || length > max_payload) return {DecodeStatus::malformed, {}, 0};
  // Cannot wrap below zero: the header read has shown that at least 4 bytes are there.
  if (input.size() - header_size < length) return {DecodeStatus::incomplete, {}, 0};
  auto message = parse_payload(input.substr(header_size, length));
  if (!message) return {DecodeStatus::malformed, {}, 0};
  return {DecodeStatus::message, std::move(*message), header_size + length};
}

std::uint64_t monotonic_ms() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Rounds down to whole milliseconds: 12 s and 345678901 ns give 12345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

bool same_token(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Differences are gathered over the full length with no early exit; only unequal lengths return
  // sooner.
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::optional<std::string> random_token() {
  std::array<unsigned char, token_size / 2> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is filled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: 0xa7 becomes "a7", so 32 bytes make 64 digits.
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 0xfU]);
  }
  return token;
}

bool is_main_frame_request(std::optional<std::string_view> fetch_dest, std::string_view page_uri,
                           std::string_view request_uri,
                           std::optional<std::string_view> redirected_from) {
  // The header decides whenever it is present, so an "iframe" request is refused this status even
  // if its address equals the page's.
  if (fetch_dest) return *fetch_dest == "document";
  if (page_uri.empty()) return false;
  // If a redirects to b, the page's address is still a while the request is for b, so a is
  // compared with the redirecting address.
  return page_uri == (redirected_from ? *redirected_from : request_uri);
}

}  // namespace shell::guard
