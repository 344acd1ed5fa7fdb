#include "window_core.h"

namespace shell::core {

void timer_fired(WindowCore& core, Timer timer) {
  switch (timer) {
    case Timer::notice:
      if (core.platform.hide_notice) core.platform.hide_notice();
      break;
    case Timer::recovery_retry:
    case Timer::network_check:
    case Timer::abort_check:
    case Timer::creation:
      break;
  }
}

}  // namespace shell::core
