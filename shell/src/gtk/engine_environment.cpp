#include "engine_environment.h"

#include <glib.h>

#include "policy.h"

namespace shell::gtk {
namespace {

std::vector<std::string>& names_set() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_engine(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  if (g_setenv(name, value, TRUE)) names_set().emplace_back(name);
}

const std::vector<std::string>& engine_only_variables() { return names_set(); }

bool prepare_software_rendering() {
  if (has_gpu_device("/dev")) return false;
  // Without a GPU, GL runs on the CPU (llvmpipe). GDK probes GL while opening the display, and
  // the engine's DMA-BUF renderer starts EGL before its first process: start-up time and memory
  // spent on a path the engine's own CPU painting does cheaper.
  set_for_engine("GDK_GL", "disable");
  set_for_engine("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Before starting a web process the engine looks for the GPU's render node by starting EGL here,
  // which loads the software GL driver and libLLVM into this process (about 10 MiB of its own and
  // some 100 ms) to find none. Naming the device spares that search; the null device is no GPU,
  // and an empty value would be ignored. The web process keeps its own EGL, which it needs.
  set_for_engine("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
  return true;
}

}  // namespace shell::gtk
