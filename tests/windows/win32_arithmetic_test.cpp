// The Windows backend's plain arithmetic: window sizes at a DPI, and the icon's pixel rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dpi.h"
#include "icon_pixels.h"

namespace {

using shell::win32::FrameInsets;
using shell::win32::PixelSize;

struct ClientCase {
  double width, height;
  std::uint32_t dpi;
  PixelSize expected;
};

TEST(WindowSizeAtDpi, ClientAreaFromLogicalPixels) {
  const ClientCase cases[] = {
      {1200, 860, 96, {1200, 860}},
      {1200, 860, 144, {1800, 1290}},  // 150 %
      {1200, 860, 120, {1500, 1075}},  // 125 %
      {1200, 860, 192, {2400, 1720}},  // 200 %
      {1200, 860, 168, {2100, 1505}},  // 175 %
      {1200, 860, 0, {1200, 860}},     // unknown DPI counts as 100 %
      {801, 601, 120, {1001, 751}},    // 1001.25 and 751.25 round to the nearest pixel
      {803, 603, 120, {1004, 754}},    // 1003.75 and 753.75 as well
      {0, 0, 144, {0, 0}},
      {-5, 10, 96, {0, 10}},  // no negative sizes reach Win32
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::win32::client_size(c.width, c.height, c.dpi), c.expected)
        << c.width << "x" << c.height << " at " << c.dpi;
  }
}

TEST(WindowSizeAtDpi, MinimumNeverLetsTheClientAreaBelowTheLogicalMinimum) {
  struct Case {
    double logical;
    std::uint32_t dpi;
    int expected;
  };
  const Case cases[] = {
      {380, 96, 380},  {500, 96, 500},
      {380, 144, 570}, {500, 144, 750},  // exact products stay exact
      {380, 120, 475}, {500, 120, 625},
      {380, 110, 436},  // 435.42 rounds up: 435 would be 379.6 logical
      {500, 110, 573},  // 572.92
      {380, 168, 665}, {500, 168, 875},
  };
  for (const auto& c : cases) {
    const int physical = shell::win32::physical_minimum(c.logical, c.dpi);
    EXPECT_EQ(physical, c.expected) << c.logical << " at " << c.dpi;
    EXPECT_GE(physical * 96.0 / c.dpi, c.logical - 1e-9) << c.logical << " at " << c.dpi;
  }
}

TEST(WindowSizeAtDpi, TrackingSizesIncludeTheFrame) {
  const FrameInsets frame{8, 31, 8, 8};
  EXPECT_EQ(shell::win32::min_window_size(380, 500, 144, frame), (PixelSize{586, 789}));
  EXPECT_EQ(shell::win32::min_window_size(380, 500, 96, FrameInsets{}), (PixelSize{380, 500}));
  EXPECT_EQ(shell::win32::window_size({1800, 1290}, frame), (PixelSize{1816, 1329}));
  // A maximum rounds down, so that the client area never exceeds it: 1000.1 logical at 110 dpi
  // is 1145.95 physical pixels.
  EXPECT_EQ(shell::win32::max_window_size(1000.1, 700, 110, FrameInsets{}), (PixelSize{1145, 802}));
}

TEST(WindowSizeAtDpi, HugeValuesAreClampedInsteadOfOverflowing) {
  const auto size = shell::win32::client_size(1e300, 1e12, 192);
  EXPECT_GT(size.width, 0);
  EXPECT_GT(size.height, 0);
  const auto framed = shell::win32::window_size(size, FrameInsets{8, 31, 8, 8});
  EXPECT_GE(framed.width, size.width);
  EXPECT_GE(framed.height, size.height);
}

// Pixels as the system reads them back: blue, green, red, alpha.
std::vector<std::uint8_t> bgra(std::initializer_list<std::uint32_t> pixels) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t argb : pixels) {
    bytes.push_back(static_cast<std::uint8_t>(argb));
    bytes.push_back(static_cast<std::uint8_t>(argb >> 8));
    bytes.push_back(static_cast<std::uint8_t>(argb >> 16));
    bytes.push_back(static_cast<std::uint8_t>(argb >> 24));
  }
  return bytes;
}

constexpr std::uint32_t mask_black = 0x00000000;
constexpr std::uint32_t mask_white = 0x00FFFFFF;

TEST(IconPixels, ChannelsAreReorderedAndAnAlphaChannelIsKeptEverywhere) {
  // 2 by 2: one pixel with alpha is enough for the colour image's alpha to rule every pixel,
  // also where it is 0 and the mask is black.
  const auto colour = bgra({0x80112233, 0x00445566, 0xFF778899, 0x01AABBCC});
  const auto mask = bgra({mask_black, mask_black, mask_white, mask_white});
  const auto image = shell::win32::icon_image_from_bgra(2, 2, colour, mask);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  const std::vector<std::uint8_t> expected = {0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0x00,
                                              0x77, 0x88, 0x99, 0xFF, 0xAA, 0xBB, 0xCC, 0x01};
  EXPECT_EQ(image->rgba, expected);
}

TEST(IconPixels, WithoutAnyAlphaTheMaskSuppliesIt) {
  // Black in the mask is opaque; any other mask colour is transparent.
  const auto colour =
      bgra({0x00112233, 0x00445566, 0x00778899, 0x00AABBCC, 0x00010203, 0x00040506});
  const auto mask = bgra({mask_black, mask_white, mask_black, 0x00000001, 0x00010000, mask_black});
  const auto image = shell::win32::icon_image_from_bgra(3, 2, colour, mask);
  ASSERT_TRUE(image);
  const std::vector<std::uint8_t> expected = {0x11, 0x22, 0x33, 255, 0x44, 0x55, 0x66, 0,
                                              0x77, 0x88, 0x99, 255, 0xAA, 0xBB, 0xCC, 0,
                                              0x01, 0x02, 0x03, 0,   0x04, 0x05, 0x06, 255};
  EXPECT_EQ(image->rgba, expected);
}

TEST(IconPixels, BuffersThatDoNotMatchTheSizeAreRefused) {
  const auto four = bgra({0, 0, 0, 0});
  const auto four_with_alpha = bgra({0xFF000000, 0, 0, 0});
  const auto three = bgra({0, 0, 0});
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::span<const std::uint8_t> colour, mask;
    bool accepted;
  };
  const Case cases[] = {
      {"colour image one pixel short", 2, 2, three, four, false},
      {"no alpha and the mask one pixel short", 2, 2, four, three, false},
      {"no alpha and no mask", 2, 2, four, {}, false},
      {"alpha makes the mask unnecessary", 2, 2, four_with_alpha, {}, true},
      {"no pixels at all", 0, 0, {}, {}, false},
      {"sizes whose product overflows", 0x10000, 0x10000, four_with_alpha, four, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::win32::icon_image_from_bgra(c.width, c.height, c.colour, c.mask).has_value(),
              c.accepted)
        << c.what;
  }
}

}  // namespace
