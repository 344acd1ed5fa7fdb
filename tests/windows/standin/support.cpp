// Event registrations, deferrals, and the UI thread's queue of the stand-in.
#include <deque>
#include <memory>

#include "standin.h"

namespace standin {

// ---- Event registrations ---------------------------------------------------------------------

std::vector<Registrations*>& all_registrations() {
  // Created on first use and never deleted, so the pointer stays good for code that still runs
  // while the process ends and static objects are destroyed.
  static auto* list = new std::vector<Registrations*>();
  return *list;
}

HRESULT add_handler(Registrations& list, IUnknown* handler, EventRegistrationToken* token) {
  static std::int64_t next_token = 1;
  // Both pointers are checked before anything changes, so a refused call takes no reference and
  // uses up no token. One counter serves all the lists: a token of one event is never found in the
  // list of another, and a token that is still 0 matches nothing, as the first one is 1.
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handler->AddRef();
  token->value = next_token++;
  list.handlers.emplace(token->value, handler);
  log_line("registered", list.event + " token=" + std::to_string(token->value));
  return S_OK;
}

HRESULT remove_handler(Registrations& list, EventRegistrationToken token) {
  const auto found = list.handlers.find(token.value);
  if (found == list.handlers.end()) {
    // The runtime ignores an unknown token; a second removal is still worth seeing.
    log_line("note", "remove of unknown token " + std::to_string(token.value) + " of " + list.event);
    return S_OK;
  }
  // The pointer is copied out because the erase makes the iterator useless. The entry goes before
  // the Release, which may run the handler's destructor in the application: should that come back
  // here with the same token, it finds nothing and cannot release twice.
  IUnknown* handler = found->second;
  list.handlers.erase(found);
  handler->Release();
  log_line("unregistered", list.event + " token=" + std::to_string(token.value));
  return S_OK;
}

void handler_returned(std::string_view event, HRESULT result) {
  // Only a note in the log, not a counted failure. Success codes, S_FALSE among them, pass in
  // silence.
  if (FAILED(result)) log_line("note", std::string(event) + " handler returned " + hresult_text(result));
}

// ---- Deferrals -------------------------------------------------------------------------------

class Deferral final : public Object<Stub_ICoreWebView2Deferral> {
 public:
  Deferral(std::string what, std::function<void()> completed)
      : Object("ICoreWebView2Deferral", {&IID_ICoreWebView2Deferral}),
        what_(std::move(what)),
        completed_(std::move(completed)) {}

  HRESULT STDMETHODCALLTYPE Complete() override {
    enter("Complete", what_);
    // Refused calls are counted too, so `deferral_states` shows 2 after a double completion, 1
    // after a proper one and 0 for a deferral still open.
    if (++times_ > 1) {
      fail("deferral of " + what_ + " completed again");
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    // Posted, not run here, so that Complete returns to the application before the outcome is
    // worked out, even when it is called inside the event handler. An empty function is skipped,
    // as calling one throws.
    if (completed_) post(std::move(completed_));
    return S_OK;
  }
  const std::string& what() const { return what_; }
  int times() const { return times_; }

 private:
  std::string what_;
  std::function<void()> completed_;
  int times_ = 0;
};

namespace {
std::vector<Deferral*>& deferrals() {
  static auto* list = new std::vector<Deferral*>();
  return *list;
}
}  // namespace

Deferral* make_deferral(std::string what, std::function<void()> completed) {
  auto* deferral = new Deferral(std::move(what), std::move(completed));
  deferrals().push_back(deferral);
  return deferral;
}

HRESULT hand_out_deferral(Deferral* deferral, ICoreWebView2Deferral** out) {
  return deferral->hand_out(out);
}

std::vector<std::pair<std::string, int>> deferral_states() {
  std::vector<std::pair<std::string, int>> states;
  for (const Deferral* deferral : deferrals()) states.emplace_back(deferral->what(), deferral->times());
  return states;
}

// ---- The UI thread's queue -------------------------------------------------------------------
// A message-only window of our own on the UI thread: the application's GetMessageW loop
// dispatches its messages like its own, so completions and events arrive from that loop.

namespace {

constexpr UINT run_task_message = WM_APP + 0x3a1;
HWND task_window = nullptr;
std::deque<std::function<void()>>& tasks() {
  static auto* queue = new std::deque<std::function<void()>>();
  return *queue;
}

LRESULT CALLBACK task_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != run_task_message) return DefWindowProcW(hwnd, message, wparam, lparam);
  // One task per message, so that the application's own posted work in between runs in order.
  if (tasks().empty()) return 0;
  // The task leaves the queue before it runs. It may post further tasks, or open a modal dialog
  // whose own loop dispatches the next message to this procedure; a task still at the front would
  // then run a second time.
  std::function<void()> task = std::move(tasks().front());
  tasks().pop_front();
  task();
  return 0;
}

}  // namespace

void create_task_window() {
  // A second call does nothing. Windows delivers a window's messages to the thread that created
  // it, so the first call decides where the tasks run.
  if (task_window != nullptr) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = task_window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KringwijzerWebView2StandIn";
  RegisterClassExW(&window_class);
  task_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, window_class.hInstance, nullptr);
  if (task_window == nullptr) fail("cannot create the stand-in's message window");
}

namespace {
std::map<UINT_PTR, std::function<void()>>& timed_tasks() {
  static auto* tasks = new std::map<UINT_PTR, std::function<void()>>();
  return *tasks;
}

void CALLBACK run_timed_task(HWND, UINT, UINT_PTR timer, DWORD) {
  // A timer repeats until it is killed. It is killed before the task runs, as a task with a
  // message loop of its own would otherwise see it fire again.
  KillTimer(nullptr, timer);
  const auto found = timed_tasks().find(timer);
  if (found == timed_tasks().end()) return;
  std::function<void()> task = std::move(found->second);
  timed_tasks().erase(found);
  task();
}
}  // namespace

void post_after(UINT milliseconds, std::function<void()> task) {
  // Without a window the system picks the timer's number, which becomes the key of the task. The
  // callback comes only from this thread's message loop, so the task is stored before it can be
  // looked up.
  const UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, run_timed_task);
  if (timer == 0) {
    fail("cannot set a timer on the UI thread");
    return;
  }
  timed_tasks()[timer] = std::move(task);
}

void post(std::function<void()> task) {
  // Each task gets one message, and the procedure takes one task per message, so tasks run in the
  // order they were posted. The queue has no lock and belongs to the UI thread.
  tasks().push_back(std::move(task));
  if (task_window == nullptr || !PostMessageW(task_window, run_task_message, 0, 0))
    fail("cannot post to the UI thread");
}

}  // namespace standin
