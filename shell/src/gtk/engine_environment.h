// Environment variables that tune the engine's own processes, which inherit this process's
// environment. The programs we start for the user (through the opener) must not inherit them.
#pragma once

#include <string>
#include <vector>

namespace shell::gtk {

// Sets `name` for the engine's processes (and this one), unless it is set already: a value the
// user set stays, and is theirs to pass on. Call from the main thread during start-up, before the
// engine runs: the environment is not safe to change while other threads read it.
void set_for_engine(const char* name, const char* value);

// The names set by set_for_engine, to be left out of a started program's environment.
const std::vector<std::string>& engine_only_variables();

// On a machine without a GPU, the switches that keep GDK's GL probe, the engine's DMA-BUF renderer
// and its search for a render node (all of which start software GL on the CPU) out of this
// process; returns whether the machine has no GPU, in which case the engine must paint without GL
// compositing too.
bool prepare_software_rendering();

}  // namespace shell::gtk
