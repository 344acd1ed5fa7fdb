// Threads with a stack size of our choosing, on POSIX threads.
#include <pthread.h>

#include <cerrno>
#include <exception>
#include <string>

#include "shell/thread.h"

namespace shell {
namespace {

struct Start {
  std::function<void()> body;
  std::string name;
};

void* thread_main(void* data) {
  auto* start = static_cast<Start*>(data);
  pthread_setname_np(pthread_self(), start->name.c_str());
  // An exception leaving the body would end the process with no word of where it came from.
  try {
    start->body();
  } catch (...) {
    std::terminate();
  }
  return nullptr;
}

std::error_code failure(int code) { return {code, std::generic_category()}; }

}  // namespace

std::expected<void, std::error_code> run_on_thread(std::string_view name, std::size_t stack_size,
                                                   std::function<void()> body) {
  // The kernel keeps at most 15 bytes of a thread's name.
  Start start{std::move(body), std::string(name.substr(0, 15))};
  pthread_attr_t attributes;
  if (const int code = pthread_attr_init(&attributes); code != 0) {
    return std::unexpected(failure(code));
  }
  int code = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (code == 0) code = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (code != 0) return std::unexpected(failure(code));
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    return std::unexpected(failure(joined));
  }
  return {};
}

}  // namespace shell
