// The answers of the shell's local content origin, the same on every platform; each backend
// carries them over its own transport (a custom URI scheme, web resource requests).
#pragma once

#include <string>
#include <string_view>

#include "shell/pages.h"

namespace shell {

struct LocalResponse {
  int status = 404;
  std::string_view reason;     // "OK", "Not Found"
  std::string_view mime_type;  // "text/html", "application/json"; "text/plain" for errors
  std::string body;
};

// The response for a request of `path` (the request target: a path, possibly followed by a query
// or fragment, which do not change the entry). "/" and "/index.html" give the offline page,
// "/manifest.json" the manifest; anything else 404. No content security policy is added.
LocalResponse local_origin_response(const BuiltinPages& pages, std::string_view path);

// The address of `path` at a backend's local `origin` ("app://localhost" + "/index.html").
std::string local_address(std::string_view origin, std::string_view path);

}  // namespace shell
