// The engine's web-process sandbox (bubblewrap), with the guard's socket folder inside it.
//
// WebKit runs bubblewrap for each web process and for its D-Bus proxy; when bubblewrap cannot set
// up its namespaces (a kernel or container that refuses them to this user), WebKit ends the whole
// program instead of starting without it. So bubblewrap first runs once on its own with the same
// namespaces; when that fails, the program says so and starts with the sandbox off.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend.h"

extern char** environ;

namespace shell::gtk {
namespace {

// The programs WebKit is built to run.
constexpr const char* bubblewrap = "/usr/bin/bwrap";
constexpr const char* dbus_proxy = "/usr/bin/xdg-dbus-proxy";

void say_sandbox_off(const char* reason) {
  std::fprintf(stderr,
               "kringwijzer: the engine's sandbox cannot start here (%s); web pages run without "
               "it\n",
               reason);
}

}  // namespace

std::optional<GPid> start_sandbox_trial() {
  for (const char* program : {bubblewrap, dbus_proxy}) {
    if (access(program, X_OK) != 0) {
      const std::string reason = std::string(program) + ": " + std::strerror(errno);
      say_sandbox_off(reason.c_str());
      return std::nullopt;
    }
  }
  // The namespaces and mounts WebKit asks of it for a web process; bubblewrap's own message says
  // what failed, on standard error.
  const char* const arguments[] = {bubblewrap,       "--unshare-uts", "--unshare-ipc",
                                   "--unshare-pid",  "--unshare-net", "--die-with-parent",
                                   "--ro-bind",      "/",             "/",
                                   "--proc",         "/proc",         "--dev",
                                   "/dev",           bubblewrap,      "--version",
                                   nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, bubblewrap, &actions, nullptr,
                                 const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    say_sandbox_off(std::strerror(failed));
    return std::nullopt;
  }
  return pid;
}

bool sandbox_trial_passed(std::optional<GPid> trial) {
  if (!trial) return false;
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(*trial, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended != *trial || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say_sandbox_off("bubblewrap could not set up its namespaces");
    return false;
  }
  return true;
}

void confine_web_processes(const AppState& app, WebKitWebContext* context) {
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The engine does not mount the extensions folder by itself: without it the guard would be
  // missing from every web process. The extension then connects to the guard's socket.
  webkit_web_context_add_path_to_sandbox(context, app.extension_folder.c_str(), TRUE);
  webkit_web_context_add_path_to_sandbox(context, app.guard.folder.c_str(), FALSE);
}

}  // namespace shell::gtk
