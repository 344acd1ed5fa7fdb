// Says on the desktop which download arrived, through the session's notification service, with
// actions to open the file (only one that does not run) or show it in its folder. No service, no
// notice: nothing else changes.
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <string>

#include "backend.h"
#include "gobject_ref.h"
#include "engine_environment.h"
#include "notices.h"

namespace shell::gtk {
namespace {

// Starts the user's default program for a file or folder that the app itself saved, which only
// the user's own click on the notice asks for. Page addresses never come here.
void open_with_default_handler(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  launch_default_handler(uri);
  g_free(uri);
}

void shown_in_file_manager(GObject* source, GAsyncResult* result, gpointer data) {
  auto* folder = static_cast<std::filesystem::path*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    // No file manager on the bus that shows items: open the folder itself.
    g_clear_error(&error);
    open_with_default_handler(*folder);
  }
  delete folder;
}

// The file manager selects the file in its folder; without one, the folder opens.
void show_in_folder(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  GError* error = nullptr;
  const auto bus = adopt_ref(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!bus || uri == nullptr) {
    g_clear_error(&error);
    g_free(uri);
    open_with_default_handler(folder);
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, shown_in_file_manager, new std::filesystem::path(folder));
  g_free(uri);
}

void open_action(NotifyNotification*, char*, gpointer data) {
  open_with_default_handler(*static_cast<std::filesystem::path*>(data));
}

void folder_action(NotifyNotification*, char*, gpointer data) {
  show_in_folder(*static_cast<std::filesystem::path*>(data));
}

void delete_path(gpointer data) { delete static_cast<std::filesystem::path*>(data); }

// The notice stays referenced while the service shows it, so that its actions still arrive.
void notice_closed(NotifyNotification* notice, gpointer) { g_object_unref(notice); }

}  // namespace

bool desktop_notices_available() {
  static const bool initialised = [] {
    const char* name = g_get_application_name();
    return notify_init(name != nullptr ? name : "") != FALSE;
  }();
  return initialised;
}

void announce_download(WebKitDownload* download, bool success) {
  // A download refused before it got a destination has no file to name.
  const char* destination = webkit_download_get_destination(download);
  if (destination == nullptr) return;
  gchar* local = g_filename_from_uri(destination, nullptr, nullptr);
  if (local == nullptr) return;
  const std::filesystem::path file(local);
  g_free(local);
  if (!file.has_filename() || !desktop_notices_available()) return;
  // The name the file really got, which may differ from the one the site proposed; the server
  // chose it, so it goes out as text.
  const std::string name = notice_summary(file.filename().string());
  const std::string summary = success ? name + " gedownload" : "Download mislukt: " + name;
  NotifyNotification* notice = notify_notification_new(summary.c_str(), nullptr, nullptr);
  if (const char* identifier = g_get_prgname()) {
    notify_notification_set_hint(notice, "desktop-entry", g_variant_new_string(identifier));
  }
  if (success) {
    // A file that runs is one click from running a page's program: it is only shown.
    if (may_open_saved_file(file)) {
      notify_notification_add_action(notice, "open", "Openen", open_action,
                                     new std::filesystem::path(file), delete_path);
    }
    notify_notification_add_action(notice, "show-in-folder", "In map tonen", folder_action,
                                   new std::filesystem::path(file), delete_path);
  }
  g_signal_connect(notice, "closed", G_CALLBACK(notice_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(notice, &error)) {
    g_clear_error(&error);
    g_object_unref(notice);  // not shown: it will never be closed
  }
}

}  // namespace shell::gtk
