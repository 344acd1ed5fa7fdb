// The process entry: runs the application under a guard; every fatal failure ends in status 101.
#include <cstdio>
#include <exception>

#include "lib.h"

namespace {

int guarded_start() {
  try {
    start_application();
    return 0;
  } catch (const shell::FatalFailure&) {
    return 101;  // already reported where it happened
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "fatal: %s\n", failure.what());
    return 101;
  } catch (...) {
    std::fputs("fatal: unknown failure\n", stderr);
    return 101;
  }
}

}  // namespace

#ifdef _WIN32
// The arguments are not read.
extern "C" int __stdcall wWinMain(void*, void*, wchar_t*, int) { return guarded_start(); }
#else
int main() { return guarded_start(); }
#endif
