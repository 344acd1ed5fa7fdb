// Downloads: the download hook decides where a file goes (or cancels it) when the runtime starts
// it; what its states mean (a pause, an end) and what it holds meanwhile is the core's account.
// Here: the runtime's reports, and the file primitives the core frees names with.
#include "core/downloads.h"

#include <functional>

#include "core/window_core.h"
#include "webview.h"

namespace shell::win32 {

// The rules mirror the SDK's enumerations; they must agree value for value.
static_assert(same_value(DownloadState::in_progress, COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS));
static_assert(same_value(DownloadState::interrupted, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED));
static_assert(same_value(DownloadState::completed, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED));
static_assert(same_value(core::interrupt_reason::file_too_short,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT));
static_assert(same_value(core::interrupt_reason::file_hash_mismatch,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH));
static_assert(same_value(core::interrupt_reason::server_no_range,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE));
static_assert(same_value(core::interrupt_reason::user_canceled,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED));
static_assert(same_value(core::interrupt_reason::user_paused,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED));

namespace {

// An open handle to the plain file at `path` (not a link or a folder), or nothing.
HANDLE open_plain_file(const std::filesystem::path& path, DWORD access,
                       BY_HANDLE_FILE_INFORMATION& information) {
  const HANDLE file =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

core::FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
  return {
      information.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::optional<core::FileIdentity> identify_file(const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  const HANDLE file = open_plain_file(path, FILE_READ_ATTRIBUTES, information);
  if (file == nullptr) return std::nullopt;
  CloseHandle(file);
  return identity_of(information);
}

// The file checked is the file removed (one handle for both).
void remove_placeholder(const std::filesystem::path& path, const core::FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  const HANDLE file = open_plain_file(path, DELETE | FILE_READ_ATTRIBUTES, information);
  if (file == nullptr) return;
  if (identity_of(information) == identity && information.nFileSizeHigh == 0 &&
      information.nFileSizeLow == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(file);
}

void report_download_end(const std::weak_ptr<WindowState>& weak, const DownloadFinished& end) {
  const auto window = weak.lock();
  if (!window) return;
  const DownloadHook& hook = window->description.on_download;
  if (!hook) return;
  DownloadEvent event = end;
  try {
    (void)hook(Window(window), event);  // the answer to a finished event changes nothing
  } catch (...) {
  }
}

// Download ids are the core's keys for a window across its web views: never used twice.
core::DownloadId next_download_id() {
  static core::DownloadId next = 1;
  return next++;
}

// The registration goes once this handler has returned.
void unwatch_later(const std::weak_ptr<WindowState>& weak, core::DownloadId id) {
  (void)post_to_loop([weak, id] {
    const auto alive = weak.lock();
    if (!alive || !alive->web_view) return;
    auto& list = alive->web_view->downloads;
    if (auto done = list.find(id); done != list.end()) {
      (void)done->second.operation->remove_StateChanged(done->second.token);
      list.erase(done);
    }
  });
}

HRESULT download_state_changed(const std::weak_ptr<WindowState>& weak, core::DownloadId id,
                               ICoreWebView2DownloadOperation* operation) {
  EventScope scope;
  const auto window = weak.lock();
  if (!window || !window->web_view) return S_OK;
  const std::shared_ptr<core::WindowCore> core = window_core(window);
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&state))) return S_OK;
  switch (state) {
    case COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS:
      core::download_resumed(*core, id);
      break;
    case COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED: {
      TaskString path;
      (void)operation->get_ResultFilePath(path.put());
      core::download_ended(*core, id, core::DownloadOutcome::completed,
                           std::filesystem::path(std::wstring(path.view())));
      break;
    }
    case COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED: {
      // Unreadable, it counts as a pause: a name is freed only when the runtime says so.
      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
          COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED;
      BOOL can_resume = TRUE;
      if (FAILED(operation->get_InterruptReason(&reason)) ||
          FAILED(operation->get_CanResume(&can_resume))) {
        reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED;
      }
      core::download_interrupted(*core, id,
                                 {static_cast<std::int32_t>(reason), can_resume != FALSE});
      break;
    }
    default:  // a state of a newer runtime: no end
      break;
  }
  if (!core::download_in_progress(*core, id)) unwatch_later(weak, id);
  return S_OK;
}

}  // namespace

void fill_download_primitives(core::Platform& platform, const std::weak_ptr<WindowState>& weak) {
  platform.identify_file = identify_file;
  platform.remove_placeholder = remove_placeholder;
  platform.report_download_end = std::bind_front(report_download_end, weak);
}

HRESULT download_starting(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2DownloadStartingEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  const std::shared_ptr<core::WindowCore> core = window_core(window);
  view->navigation.download_started();
  ComPtr<ICoreWebView2DownloadOperation> operation;
  (void)args->get_DownloadOperation(operation.put());
  TaskString uri;
  TaskString proposed;
  if (operation) (void)operation->get_Uri(uri.put());
  (void)args->get_ResultFilePath(proposed.put());
  std::string url = text_of(uri).value_or(std::string());
  const auto answer = answer_download_start(window->description.on_download, Window(window), url,
                                            std::filesystem::path(std::wstring(proposed.view())));
  // In the account before the runtime can write there, so that only our own file is removed.
  const core::DownloadId id = next_download_id();
  core::download_started(*core, id, std::move(url), answer.placeholder);
  bool cancel = answer.cancel;
  if (!cancel && answer.result_file_path &&
      FAILED(args->put_ResultFilePath(answer.result_file_path->c_str()))) {
    cancel = true;  // never save where the hook did not choose
  }
  EventRegistrationToken token{};
  if (!cancel) {
    // A download whose states cannot be followed is not let go: its name could never be freed.
    auto handler = make_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [weak, id](ICoreWebView2DownloadOperation* sender, IUnknown*) {
          return download_state_changed(weak, id, sender);
        });
    cancel = !operation || FAILED(operation->add_StateChanged(handler.get(), &token));
  }
  if (cancel) {
    (void)args->put_Cancel(TRUE);
    core::download_ended(*core, id, core::DownloadOutcome::cancelled, std::nullopt);
    return S_OK;
  }
  // The runtime's own download flyout stays: it is the user's only sign that a file arrived and
  // where, and its "show in folder" and pause need nothing of ours.
  view->downloads.emplace(id, Download{operation, token});
  return S_OK;
}

void forget_downloads(WindowState& window, WebView& view) {
  for (auto& [id, download] : view.downloads) {
    (void)download.operation->remove_StateChanged(download.token);
  }
  view.downloads.clear();
  // The runtime ends a download with its web view; a download that had already written its file
  // replaced the placeholder, which then stays.
  if (const auto core = window.core) core::downloads_dropped(*core);
}

}  // namespace shell::win32
