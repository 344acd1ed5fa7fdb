// A thread with a stack size of our choosing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <system_error>

namespace shell {

// Runs `body` on a new thread named `name` with a stack of `stack_size` bytes and waits for it.
// Fails, without running `body`, when the thread cannot be started.
std::expected<void, std::error_code> run_on_thread(std::string_view name, std::size_t stack_size,
                                                   std::function<void()> body);

}  // namespace shell
