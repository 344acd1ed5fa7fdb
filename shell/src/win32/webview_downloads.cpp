// Downloads: the download hook decides where a file goes (or cancels it) when the runtime starts
// it, and hears once of its end.
#include "shell/close_question.h"
#include "webview.h"

namespace shell::win32 {

// The rules mirror the SDK's enumerations; they must agree value for value.
static_assert(same_value(DownloadState::in_progress, COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS));
static_assert(same_value(DownloadState::interrupted, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED));
static_assert(same_value(DownloadState::completed, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED));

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

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

std::optional<Placeholder> placeholder_at(const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  const HANDLE file = open_plain_file(path, FILE_READ_ATTRIBUTES, information);
  if (file == nullptr) return std::nullopt;
  CloseHandle(file);
  return Placeholder{path, information.dwVolumeSerialNumber, file_index(information)};
}

// Removes the placeholder if it is still the same empty file: what the runtime or anyone else
// put there stays. The file checked is the file removed (one handle for both).
void remove_placeholder(const Placeholder& placeholder) {
  BY_HANDLE_FILE_INFORMATION information{};
  const HANDLE file = open_plain_file(placeholder.path, DELETE | FILE_READ_ATTRIBUTES, information);
  if (file == nullptr) return;
  if (information.dwVolumeSerialNumber == placeholder.volume &&
      file_index(information) == placeholder.index && information.nFileSizeHigh == 0 &&
      information.nFileSizeLow == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(file);
}

void report_download_end(const std::shared_ptr<WindowState>& window, DownloadFinished end) {
  const DownloadHook& hook = window->description.on_download;
  if (!hook) return;
  DownloadEvent event = std::move(end);
  try {
    (void)hook(Window(window), event);  // the answer to a finished event changes nothing
  } catch (...) {
  }
}

HRESULT download_state_changed(const std::weak_ptr<WindowState>& weak, std::uint64_t serial,
                               ICoreWebView2DownloadOperation* operation) {
  EventScope scope;
  const auto window = weak.lock();
  if (!window || !window->web_view) return S_OK;
  auto& downloads = window->web_view->downloads;
  const auto found = downloads.find(serial);
  if (found == downloads.end()) return S_OK;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  TaskString path;
  (void)operation->get_State(&state);
  (void)operation->get_ResultFilePath(path.put());
  auto end = found->second.watch.state_changed(static_cast<std::int32_t>(state),
                                               std::filesystem::path(std::wstring(path.view())));
  if (!end) return S_OK;
  if (!end->success && found->second.placeholder) remove_placeholder(*found->second.placeholder);
  // The registration goes once this handler has returned.
  (void)post_to_loop([weak, serial] {
    const auto alive = weak.lock();
    if (!alive || !alive->web_view) return;
    auto& list = alive->web_view->downloads;
    if (auto done = list.find(serial); done != list.end()) {
      (void)done->second.operation->remove_StateChanged(done->second.token);
      list.erase(done);
    }
  });
  report_download_end(window, std::move(*end));
  return S_OK;
}

}  // namespace

HRESULT download_starting(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2DownloadStartingEventArgs* args) {
  EventScope scope;
  const auto window = weak.lock();
  WebView* view = open_web_view(window);
  if (view == nullptr) return S_OK;
  view->navigation.download_started();
  ComPtr<ICoreWebView2DownloadOperation> operation;
  (void)args->get_DownloadOperation(operation.put());
  TaskString uri;
  TaskString proposed;
  if (operation) (void)operation->get_Uri(uri.put());
  (void)args->get_ResultFilePath(proposed.put());
  const std::string url = text_of(uri).value_or(std::string());
  DownloadWatch watch(url);
  const auto answer = answer_download_start(window->description.on_download, Window(window), url,
                                            std::filesystem::path(std::wstring(proposed.view())));
  // Taken before the runtime can write there, so that only our own file is ever removed.
  std::optional<Placeholder> placeholder;
  if (answer.placeholder) placeholder = placeholder_at(*answer.placeholder);
  bool cancel = answer.cancel;
  if (!cancel && answer.result_file_path &&
      FAILED(args->put_ResultFilePath(answer.result_file_path->c_str()))) {
    cancel = true;  // never save where the hook did not choose
  }
  if (cancel) {
    (void)args->put_Cancel(TRUE);
    if (placeholder) remove_placeholder(*placeholder);
    if (auto end = watch.refused()) report_download_end(window, std::move(*end));
    return S_OK;
  }
  // The runtime's own download flyout stays: it is the user's only sign that a file arrived and
  // where, and its "show in folder" needs nothing of ours.
  // The runtime writes ResultFilePath over whatever is there (so over our placeholder too).
  if (!operation) return S_OK;
  const std::uint64_t serial = view->next_download++;
  auto handler = make_handler<ICoreWebView2StateChangedEventHandler>(
      IID_ICoreWebView2StateChangedEventHandler,
      [weak, serial](ICoreWebView2DownloadOperation* sender, IUnknown*) {
        return download_state_changed(weak, serial, sender);
      });
  EventRegistrationToken token{};
  if (SUCCEEDED(operation->add_StateChanged(handler.get(), &token))) {
    view->downloads.emplace(serial,
                            Download{operation, token, std::move(watch), std::move(placeholder)});
  }
  return S_OK;
}

bool may_close_window(WindowState& window) {
  if (!window.web_view || window.web_view->closed || window.web_view->downloads.empty())
    return true;
  TwoButtonQuestion dialog;
  dialog.owner = window.hwnd.load();
  dialog.title = to_utf16(window.description.title).value_or(std::wstring());
  dialog.question = to_utf16(download_close_question).value_or(std::wstring());
  dialog.first = to_utf16(download_close_anyway).value_or(std::wstring());
  dialog.second = to_utf16(download_close_wait).value_or(std::wstring());
  dialog.warning = true;
  if (task_dialog_function() == nullptr) {
    return MessageBoxW(dialog.owner, dialog.question.c_str(), dialog.title.c_str(),
                       MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
  }
  // Closed without an answer, or no dialog at all: the download goes on.
  const auto answer = ask_two_button_question(dialog);
  return answer && answer->pressed == PressedButton::first;
}

void forget_downloads(WebView& view) {
  for (auto& [serial, download] : view.downloads) {
    (void)download.operation->remove_StateChanged(download.token);
    // The runtime ends a download with its web view; a download that had already written its
    // file replaced the placeholder, which then stays.
    if (download.placeholder) remove_placeholder(*download.placeholder);
  }
  view.downloads.clear();
}

}  // namespace shell::win32
