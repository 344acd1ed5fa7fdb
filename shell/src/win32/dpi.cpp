#include "dpi.h"

#include <cmath>
#include <limits>

namespace shell::win32 {
namespace {

double scale(double logical, std::uint32_t dpi) noexcept {
  const std::uint32_t effective = dpi == 0 ? default_dpi : dpi;
  return logical * static_cast<double>(effective) / static_cast<double>(default_dpi);
}

// Win32 sizes are ints; huge or invalid values are clamped instead of overflowing.
int to_pixels(double value) noexcept {
  if (!(value > 0.0)) return 0;  // also NaN
  constexpr double largest = static_cast<double>(std::numeric_limits<int>::max() / 2);
  return value >= largest ? static_cast<int>(largest) : static_cast<int>(value);
}

int add_clamped(int a, int b) noexcept {
  const long long sum = static_cast<long long>(a) + b;
  constexpr long long largest = std::numeric_limits<int>::max();
  return sum > largest ? std::numeric_limits<int>::max() : static_cast<int>(sum);
}

}  // namespace

int physical_length(double logical, std::uint32_t dpi) noexcept {
  return to_pixels(std::round(scale(logical, dpi)));
}

int physical_minimum(double logical, std::uint32_t dpi) noexcept {
  // A tiny tolerance keeps exact products (380 * 1.5 = 570) from rounding up to the next pixel
  // through floating-point noise.
  return to_pixels(std::ceil(scale(logical, dpi) - 1e-9));
}

PixelSize client_size(double width, double height, std::uint32_t dpi) noexcept {
  return {physical_length(width, dpi), physical_length(height, dpi)};
}

PixelSize window_size(PixelSize client, FrameInsets frame) noexcept {
  return {add_clamped(client.width, frame.left + frame.right),
          add_clamped(client.height, frame.top + frame.bottom)};
}

PixelSize min_window_size(double min_width, double min_height, std::uint32_t dpi,
                          FrameInsets frame) noexcept {
  return window_size({physical_minimum(min_width, dpi), physical_minimum(min_height, dpi)}, frame);
}

PixelSize max_window_size(double max_width, double max_height, std::uint32_t dpi,
                          FrameInsets frame) noexcept {
  // Rounded down: the client area never grows beyond the maximum.
  const auto floor_pixels = [dpi](double logical) {
    return to_pixels(std::floor(scale(logical, dpi) + 1e-9));
  };
  return window_size({floor_pixels(max_width), floor_pixels(max_height)}, frame);
}

}  // namespace shell::win32
