// The channel between the web-process guard and the UI process: framing, limits, the token, and
// how a request is recognised as the main frame's.
#include "guard_protocol.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace shell::guard;

// The samples sit on the edges of what a frame can carry: numbers of zero and of 64 one-bits,
// empty texts, and addresses of exactly max_uri_size bytes, which must still pass.
// 0x0102030405060708 has eight different bytes, so one lost or swapped on the way changes the
// number. A new message type needs a sample here, or the round trip does not cover it.
const Message sample_messages[] = {
    Hello{std::string(token_size, 'a')},
    Hello{""},
    Question{1, 42, Step::first_request, 5000, "https://kringwijzer.nl/"},
    Question{~std::uint64_t{0}, ~std::uint64_t{0}, Step::redirect, ~std::uint64_t{0},
             "mailto:a@b.example"},
    Question{7, 0, Step::first_request, 0, ""},
    Question{8, 3, Step::first_request, 0x0102030405060708, std::string(max_uri_size, 'x')},
    MainFrameLink{9, 4, true, "https://other.example/a?b#c"},
    MainFrameLink{~std::uint64_t{0}, 0, false, std::string(max_uri_size, 'y')},
    MainFrameLink{10, 4, true, ""},
    AskingAnnouncement{11, 4, shell::WebPermissionKind::clipboard_read},
    AskingAnnouncement{~std::uint64_t{0}, ~std::uint64_t{0}, shell::WebPermissionKind::other},
    Answer{1, true},
    Answer{0x0102030405060708, false},
};

TEST(GuardProtocol, EveryMessageSurvivesTheRoundTrip) {
  for (const Message& message : sample_messages) {
    const std::string frame = encode(message);
    const Decoded decoded = decode(frame);
    ASSERT_EQ(decoded.status, DecodeStatus::message);
    // consumed counts the length bytes as well as the payload, so a reader that drops this many
    // bytes stands at the next frame.
    EXPECT_EQ(decoded.consumed, frame.size());
    EXPECT_EQ(decoded.message, message);
  }
}

TEST(GuardProtocol, EveryProperPrefixIsIncompleteAndNothingIsConsumed) {
  const std::string frame = encode(Question{9, 5, Step::redirect, 77, "https://other.example/a?b#c"});
  // Size 0 is in the loop, so an empty buffer counts as incomplete too. The full size is not, as
  // that is a message. With nothing consumed, a reader can keep its bytes, add what arrives later
  // and decode again from the same start.
  for (std::size_t size = 0; size < frame.size(); ++size) {
    const Decoded decoded = decode(std::string_view(frame).substr(0, size));
    EXPECT_EQ(decoded.status, DecodeStatus::incomplete) << "prefix of " << size << " bytes";
    EXPECT_EQ(decoded.consumed, 0u);
  }
}

TEST(GuardProtocol, FramesFollowingEachOtherAreReadOneByOne) {
  const std::string stream = encode(Answer{1, false}) + encode(Answer{2, true}) +
                             encode(Question{3, 4, Step::first_request, 1, "about:blank"});
  std::string_view rest = stream;
  std::vector<Message> read;
  // After the third frame rest is empty, decode answers incomplete and the loop ends. A malformed
  // frame would end it too, so the checks below look at both the rest and the count.
  for (Decoded d = decode(rest); d.status == DecodeStatus::message; d = decode(rest)) {
    read.push_back(d.message);
    rest.remove_prefix(d.consumed);
  }
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1], Message(Answer{2, true}));
  EXPECT_EQ(read[2], Message(Question{3, 4, Step::first_request, 1, "about:blank"}));
}

// Puts the length before a payload made by hand: four bytes, lowest first, counting the payload
// but not themselves. A payload of 10 bytes gets 0a 00 00 00. As this length is right, a refusal
// comes from what is inside the frame.
std::string frame_of(std::string payload) {
  std::string frame;
  const auto size = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
  return frame + payload;
}

TEST(GuardProtocol, FramesThatCanNeverBeValidAreMalformed) {
  const std::string answer_payload = encode(Answer{5, true}).substr(4);
  std::string long_hello = encode(Hello{std::string(token_size + 1, 'a')});
  std::string too_long_uri =
      encode(Question{1, 1, Step::first_request, 0, std::string(max_uri_size + 1, 'x')});
  std::string too_long_link = encode(MainFrameLink{1, 1, true, std::string(max_uri_size + 1, 'x')});
  struct Case {
    const char* name;
    std::string input;
  };
  // More bytes may complete an incomplete frame, but nothing repairs a malformed one. The last
  // case has only its length, 0x7fffffff, and must fail at once instead of waiting for some 2 GiB.
  // In the question without its deadline, seven bytes follow the step (a length of 3 and abc)
  // where the deadline alone takes eight.
  const Case cases[] = {
      {"empty payload", frame_of("")},
      {"unknown type", frame_of(std::string("\x09", 1))},
      {"answer with a verdict byte other than 0 or 1",
       frame_of(answer_payload.substr(0, answer_payload.size() - 1) + "\x02")},
      {"answer with a byte to spare", frame_of(answer_payload + "x")},
      {"answer cut short inside its frame", frame_of(answer_payload.substr(0, 5))},
      {"question with an unknown step",
       frame_of(std::string("\x02", 1) + std::string(16, '\0') + "\x05" + std::string(4, '\0'))},
      {"link with a frame byte other than 0 or 1",
       frame_of(std::string("\x04", 1) + std::string(16, '\0') + "\x02" + std::string(4, '\0'))},
      {"question whose text runs past the frame",
       frame_of(std::string("\x02", 1) + std::string(16, '\0') + std::string(1, '\0') +
                std::string(8, '\0') + std::string("\x10\0\0\0", 4) + "abc")},
      {"question without its deadline",
       frame_of(std::string("\x02", 1) + std::string(16, '\0') + std::string(1, '\0') +
                std::string("\x03\0\0\0", 4) + "abc")},
      {"link whose text runs past the frame",
       frame_of(std::string("\x04", 1) + std::string(16, '\0') + std::string("\x10\0\0\0", 4) +
                "abc")},
      {"link address over the limit", too_long_link},
      {"announcement of a kind no kind has",
       frame_of(std::string("\x05", 1) + std::string(16, '\0') + "\x7f")},
      {"announcement without its kind", frame_of(std::string("\x05", 1) + std::string(16, '\0'))},
      {"token longer than a token", long_hello},
      {"address over the limit", too_long_uri},
      {"declared length over the limit", std::string("\xff\xff\xff\x7f", 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input).status, DecodeStatus::malformed) << c.name;
  }
}

TEST(GuardProtocol, TokensCompareWholly) {
  const std::string token = *random_token();
  EXPECT_TRUE(same_token(token, token));
  std::string last_differs = token;
  // A last digit 0 becomes 1 and another digit becomes 0, so the copy differs whatever the random
  // token ends in.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  EXPECT_FALSE(same_token(token, last_differs));
  EXPECT_FALSE(same_token(token, token.substr(0, token.size() - 1)));
  // An empty token passes the framing, as Hello{""} among the samples shows, so the comparison
  // itself has to refuse it.
  EXPECT_FALSE(same_token(token, ""));
}

TEST(GuardProtocol, RandomTokensAreHexAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto token = random_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), token_size);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*token);
  }
  // The set keeps equal tokens once, so 50 entries after 50 draws means that no two were alike.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(GuardProtocol, MainFrameRequestsAreToldFromFramesAndSubresources) {
  const std::string_view page = "http://site.example/page";
  struct Case {
    const char* name;
    std::optional<std::string_view> fetch_dest;
    std::string_view page_uri, request_uri;
    std::optional<std::string_view> redirected_from;
    bool main_frame;
  };
  // A given destination decides alone: document is the main frame, and a frame asking for the
  // page's own address is not. Without one, the page's address is compared with the address
  // redirected from, or with the requested one if there was no redirect. So a redirect from page
  // to mailto:a@b counts and one from /x to page does not. An empty page address matches nothing.
  const Case cases[] = {
      {"document", "document", page, "https://other.example/", std::nullopt, true},
      {"frame", "iframe", page, "https://other.example/", std::nullopt, false},
      {"frame whose address equals the page's", "iframe", page, page, std::nullopt, false},
      {"script", "script", page, "https://site.example/a.js", std::nullopt, false},
      {"fetch of the page's own address", "empty", page, page, std::nullopt, false},
      {"redirect step of the main frame", "document", page, "https://x.example/", page, true},
      {"no header, the page's own address", std::nullopt, page, page, std::nullopt, true},
      {"no header, another address", std::nullopt, page, "http://site.example/img", std::nullopt,
       false},
      {"no header, redirect from the page's address", std::nullopt, page, "mailto:a@b", page, true},
      {"no header, redirect from elsewhere", std::nullopt, page, page, "http://site.example/x",
       false},
      {"no header, no page address yet", std::nullopt, "", "", std::nullopt, false},
      {"no header, custom scheme in the main frame", std::nullopt, "app://localhost/index.html",
       "app://localhost/index.html", std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_main_frame_request(c.fetch_dest, c.page_uri, c.request_uri, c.redirected_from),
              c.main_frame)
        << c.name;
  }
}

}  // namespace
