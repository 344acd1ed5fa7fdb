// Reads icon group 32512 back from the executable at the system's icon size.
#include <cstdint>
#include <vector>

#include "backend.h"
#include "icon_pixels.h"
#include "shell/platform_icon.h"

namespace shell {
namespace {

constexpr WORD application_icon_group = 32512;

// The bitmap as `width` by `height` pixels of 32 bits, top row first; nothing unless every row
// was read.
std::optional<std::vector<std::uint8_t>> read_pixels(HDC dc, HBITMAP bitmap, int width,
                                                     int height) {
  if (bitmap == nullptr) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
  const int rows =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  if (rows != height) return std::nullopt;
  return pixels;
}

std::optional<Image> read_icon(HICON icon, int width, int height) {
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) return std::nullopt;
  std::optional<Image> image;
  HDC screen = GetDC(nullptr);
  if (screen != nullptr) {
    try {
      const auto colour = read_pixels(screen, parts.hbmColor, width, height);
      if (colour) {
        const auto mask = read_pixels(screen, parts.hbmMask, width, height);
        image = win32::icon_image_from_bgra(
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), *colour,
            mask ? std::span<const std::uint8_t>(*mask) : std::span<const std::uint8_t>());
      }
    } catch (...) {
      image.reset();
    }
    ReleaseDC(nullptr, screen);
  }
  if (parts.hbmColor != nullptr) DeleteObject(parts.hbmColor);
  if (parts.hbmMask != nullptr) DeleteObject(parts.hbmMask);
  return image;
}

}  // namespace

std::optional<Image> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  // The system picks the entry of the group that suits this size best and scales it if needed.
  HANDLE loaded = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(application_icon_group),
                             IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (loaded == nullptr) return std::nullopt;
  HICON icon = static_cast<HICON>(loaded);
  auto image = read_icon(icon, width, height);
  DestroyIcon(icon);
  return image;
}

}  // namespace shell
