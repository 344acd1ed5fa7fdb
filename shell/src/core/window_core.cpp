#include "window_core.h"

namespace shell::core {

void timer_fired(WindowCore& core, Timer timer) { (void)recovery_timer_fired(core, timer); }

}  // namespace shell::core
