#include "shell/local_origin.h"

#include <array>
#include <utility>

namespace shell {
namespace {

struct MimeType {
  std::string_view extension;
  std::string_view type;
};

// The types of the files a content folder may hold.
constexpr std::array<MimeType, 9> mime_types = {{
    {".html", "text/html"},
    {".json", "application/json"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain"},
}};

std::string_view mime_type_of(std::string_view path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = path.substr(dot);
  for (const MimeType& known : mime_types) {
    if (known.extension == extension) return known.type;
  }
  return "application/octet-stream";
}

}  // namespace

LocalResponse local_origin_response(const BuiltinPages& pages, std::string_view path) {
  // The query and fragment select nothing here.
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";

  if (auto body = pages.get(path)) {
    return LocalResponse{200, "OK", mime_type_of(path), std::move(*body)};
  }
  return LocalResponse{404, "Not Found", "text/plain", "not found"};
}

std::string local_address(std::string_view origin, std::string_view path) {
  std::string address(origin);
  if (path.empty() || path.front() != '/') address.push_back('/');
  address.append(path);
  return address;
}

}  // namespace shell
