#include "window_core.h"

namespace shell::core {

void timer_fired(WindowCore& core, Timer timer) {
  if (recovery_timer_fired(core, timer)) return;
  if (timer == Timer::notice && core.platform.hide_notice) core.platform.hide_notice();
}

}  // namespace shell::core
