// Error texts of the Win32 backend.
#include <cstdio>

#include "backend.h"

namespace shell::win32 {

std::string describe_hresult(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace shell::win32
