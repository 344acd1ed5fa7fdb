// The application: builder, the running application, its shared handle and its windows.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/error.h"
#include "shell/facility.h"
#include "shell/url.h"
#include "shell/window.h"

namespace shell {

struct AppState;     // owned by the backend
struct WindowState;  // owned by the backend

// A handle to a window and its web view (both carry the same label). Dropping it does not close
// the window; after the window has closed, its operations fail with an error.
class Window {
 public:
  explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

  std::string label() const;
  // Starts loading `url` in the web view. On the event-loop thread this acts at once; from any
  // other thread it is queued for that thread.
  std::expected<void, Error> navigate(Url url) const;

  const std::shared_ptr<WindowState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<WindowState> state_;
};

// A shared handle to the running application; cheap to copy, safe to hand to other threads.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  // The web-view window with this label, or nothing while none exists.
  std::optional<Window> get_webview_window(std::string_view label) const;
  // Creates a window and its web view; event-loop thread only. Refuses a label already in use.
  std::expected<Window, Error> create_window(WindowDescription description) const;

  const std::shared_ptr<AppState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<AppState> state_;
};

// The setup step: called once on the main thread when the event loop starts, before any window.
using SetupStep = std::function<std::expected<void, Error>(AppHandle& app)>;

// Collects, before the application exists, the facilities and the setup step.
class Builder {
 public:
  Builder& register_facility(Facility facility);
  Builder& setup(SetupStep step);

  const std::vector<Facility>& facilities() const noexcept { return facilities_; }
  const SetupStep& setup_step() const noexcept { return setup_; }

 private:
  std::vector<Facility> facilities_;
  SetupStep setup_;
};

// The built application, ready to run.
class App {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  AppHandle handle() const { return AppHandle(state_); }

 private:
  std::shared_ptr<AppState> state_;
};

// Builds the application (its event loop and facilities) from builder and context.
std::expected<App, Error> build(Builder builder, ApplicationContext context);

// Runs the event loop on the calling thread and calls the setup step at its start. When the last
// window has closed the process exits with status 0. A failing setup step is reported on standard
// error and thrown as FatalFailure.
[[noreturn]] void run(App app);

}  // namespace shell
