// The pixel rule of the default window icon, free of Win32 so that it is tested everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shell/window.h"

namespace shell::win32 {

// Turns an icon's colour image, read back as `width` by `height` pixels of 32 bits in
// blue-green-red-alpha order with the top row first, into red-green-blue-alpha. Where no pixel
// of the colour image carries any alpha, the icon's mask (read back the same way) supplies it:
// opaque where the mask is black, transparent elsewhere. Nothing when a buffer that is needed
// does not hold exactly width * height pixels.
std::optional<Image> icon_image_from_bgra(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> colour_bgra,
                                          std::span<const std::uint8_t> mask_bgra);

}  // namespace shell::win32
