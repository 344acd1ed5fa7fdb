/*
 * Turns icon pixels from blue-first to red-first order in two passes over the buffers. The first
 * pass stops at one nonzero alpha byte, which decides for the whole image whether alpha comes from
 * the colour buffer or from the mask; the second swaps red and blue and writes that alpha.
 */
#include "icon_pixels.h"

#include <cstddef>
#include <limits>

namespace shell::win32 {

std::optional<Image> icon_image_from_bgra(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> colour_bgra,
                                          std::span<const std::uint8_t> mask_bgra) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Dividing the limit by 4 keeps the byte count below from wrapping where size_t has 32 bits.
  if (pixels == 0 || pixels > std::numeric_limits<std::size_t>::max() / 4) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(pixels) * 4;
  if (colour_bgra.size() != bytes) return std::nullopt;

  bool has_alpha = false;
  for (std::size_t i = 3; i < bytes; i += 4) {
    if (colour_bgra[i] != 0) {
      has_alpha = true;
      break;
    }
  }
  // An empty mask is accepted as long as the colour image has alpha.
  if (!has_alpha && mask_bgra.size() != bytes) return std::nullopt;

  Image image{width, height, std::vector<std::uint8_t>(bytes)};
  for (std::size_t i = 0; i < bytes; i += 4) {
    image.rgba[i] = colour_bgra[i + 2];
    image.rgba[i + 1] = colour_bgra[i + 1];
    image.rgba[i + 2] = colour_bgra[i];
    if (has_alpha) {
      image.rgba[i + 3] = colour_bgra[i + 3];
    } else {
      const bool black = mask_bgra[i] == 0 && mask_bgra[i + 1] == 0 && mask_bgra[i + 2] == 0;
      image.rgba[i + 3] = black ? 255 : 0;
    }
  }
  return image;
}

}  // namespace shell::win32
