// The addresses the opener facility handed to the system during a test. The system hand-over
// itself (GIO, ShellExecuteExW) is tested with the backends; here it is only recorded.
#pragma once

#include <string>
#include <vector>

std::vector<std::string>& handed_over();
