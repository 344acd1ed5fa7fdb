// Recovery carried out: the backends report what happened to the window's top-level loads, its
// renderer and its web view; the window's `RecoveryEntry` decides, and this carries the decision
// out through the platform's primitives. Which address a retry loads, what a reload of the
// offline page is and when the site counts as back are decided here, the same on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"
#include "shell/recovery.h"

namespace shell::core {

struct WindowCore;

// Where the offline page stands.
enum class OfflinePage : std::uint8_t {
  none,       // a page of the site (or nothing yet) is shown
  requested,  // asked for, its load not committed yet
  shown,
};

// A web view that is made again: what it shows first.
struct AfterCreation {
  std::string address;
  bool offline = false;  // the offline page at `address`, with the entry's retry
};

// One window's recovery record in its core.
struct RecoveryRun {
  RecoveryEntry entry;
  std::string start_address;  // the window's own address: the way back when nothing else may be
  std::string product;        // names the program in the dialog before it ends
  // The address of the top-level load the navigation hook admitted last (each redirect step
  // included), never the offline page: the page asked for.
  std::string admitted_address;
  std::string retry_address;  // what the offline page's retry loads
  OfflinePage offline = OfflinePage::none;
  bool page_shown = false;  // a page of the site has been shown in this web view
  std::optional<AfterCreation> after_creation;  // set while the web view is made again
  std::optional<RecoveryAction> creation;       // what the creation timer does
};

// Sets the window's recovery up: its start address and the product's name for the dialog.
void start_recovery(WindowCore& core, std::string start_address, std::string product);

// ---- Reports of top-level loads ----------------------------------------------------------------

// The navigation hook admitted a top-level navigation (or a redirect step of one) to `address`.
// Never the offline page.
void navigation_admitted(WindowCore& core, std::string_view address);
// A top-level load failed because the site could not be reached (the network, name resolution,
// a refused connection, a certificate): the offline page in its place.
void load_failed(WindowCore& core, std::string_view address);
// A top-level load ended aborted, and what could have explained it (a download, the same load's
// success, a newer load) has had its time and did not.
void load_aborted(WindowCore& core, std::string_view address);
// A page of the site committed (not the offline page): the site is back.
void page_loaded(WindowCore& core);
// The offline page that the core asked for committed.
void offline_page_committed(WindowCore& core);
// A top-level document committed on a platform that commits loads in the order they were asked
// for: the offline page when it was asked for last, a page of the site otherwise.
void load_committed(WindowCore& core);

// What a top-level navigation that shows the offline page's own document is.
enum class OfflineDocument : std::uint8_t {
  own_page,  // the offline page asked for: let through, not the site's rule's to judge
  reload,    // a reload of the offline page shown: cancelled, the core retries the page instead
  other,     // neither: a navigation like any other, for the navigation hook
};
// A top-level navigation starts whose address is one the platform reports for the offline page's
// document (an engine that cannot show it at the failed address gives it one of its own).
OfflineDocument offline_document_starting(WindowCore& core);
// A navigation starts that is not the offline page's document: it ends the wait for one.
void other_navigation_starting(WindowCore& core);

// The user asks for the page again (F5, Ctrl+R): true when the core carried it out (on the
// offline page: a retry of the page asked for now); false leaves it to the platform's reload.
bool reload_requested(WindowCore& core);

// ---- Reports of the renderer and the web view --------------------------------------------------

void renderer_gone(WindowCore& core);
void renderer_hung(WindowCore& core);
// The web view went with its browser process; made again where the platform can.
void web_view_gone(WindowCore& core);
// The web view's creation failed after start-up. `what` names it for the user (a Dutch phrase of
// the platform), `report` for standard error.
void creation_failed(WindowCore& core, CreationFailure failure, std::string_view what,
                     std::string_view report);
// A web view that was made again is ready: true when the core gave it its first page (the page
// asked for, or the offline page for it); false leaves the first load to the platform.
bool web_view_ready(WindowCore& core);

// The system's network hint changed.
void network_changed(WindowCore& core);

// A recovery timer ran out; false for a timer of another behaviour.
bool recovery_timer_fired(WindowCore& core, Timer timer);

}  // namespace shell::core
