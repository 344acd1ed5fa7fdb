// Logical (device-independent) window sizes turned into physical pixels at a window's DPI.
// Plain arithmetic, free of Win32, so that it is tested on every platform.
#pragma once

#include <cstdint>

namespace shell::win32 {

inline constexpr std::uint32_t default_dpi = 96;  // 100 %: one logical pixel is one physical pixel

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The frame around a client area (title bar, borders) in physical pixels.
struct FrameInsets {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A logical length at `dpi`, rounded to the nearest physical pixel. A DPI of 0 counts as 96.
int physical_length(double logical, std::uint32_t dpi) noexcept;

// A logical minimum at `dpi`, rounded up, so that the client area never gets below the minimum.
int physical_minimum(double logical, std::uint32_t dpi) noexcept;

// The initial client area of `width` by `height` logical pixels at `dpi`.
PixelSize client_size(double width, double height, std::uint32_t dpi) noexcept;

// The smallest window (frame included) whose client area is `min_width` by `min_height`
// logical pixels at `dpi`: the value for WM_GETMINMAXINFO's minimum tracking size.
PixelSize min_window_size(double min_width, double min_height, std::uint32_t dpi,
                          FrameInsets frame) noexcept;

// The largest window for a client maximum, for WM_GETMINMAXINFO's maximum tracking size.
PixelSize max_window_size(double max_width, double max_height, std::uint32_t dpi,
                          FrameInsets frame) noexcept;

// The window (frame included) around a client area.
PixelSize window_size(PixelSize client, FrameInsets frame) noexcept;

}  // namespace shell::win32
