// What the desktop notices may say and offer.
#include "notices.h"
#include "gobject_ref.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <algorithm>
#include <array>
#include <memory>

namespace shell::gtk {
namespace {

// Endings of file names that run, or install software, when opened with the default program,
// where the content type system does not already call them executable (it does for every text
// type, scripts and launchers included, and for ELF programs). Each group names why.
constexpr auto running_endings = std::to_array<std::string_view>({
    // Launchers (freedesktop Desktop Entry: the Exec line runs a command) and shell scripts,
    // also listed here for a system whose content type database does not know them.
    ".desktop", ".sh", ".bash", ".csh", ".ksh", ".zsh",
    // Self-extracting installers (makeself and the like) are shell scripts under another name.
    ".run", ".bin",
    // AppImage: a whole program in one file, run by AppImage's own launchers.
    ".appimage",
    // Java archives: OpenJDK's desktop entry opens them with "java -jar".
    ".jar",
    // Windows programs, installers and shortcuts: Wine's desktop entry registers "wine start"
    // for application/x-ms-dos-executable, x-msi and x-ms-shortcut, and "start" then runs every
    // kind that Windows runs (batch files, script hosts, registry files, HTML applications).
    ".exe", ".msi", ".msp", ".com", ".scr", ".pif", ".lnk", ".bat", ".cmd", ".vbs", ".vbe",
    ".js", ".jse", ".wsf", ".wsh", ".hta", ".ps1", ".reg", ".cpl", ".msc", ".url",
    // Software packages: the desktop's software centre (GNOME Software, KDE Discover, Snap
    // Store) installs them when they are opened.
    ".deb", ".rpm", ".snap", ".flatpak", ".flatpakref", ".flatpakrepo",
    // Scripts for interpreters that may be the default program for them.
    ".py", ".pyw", ".pl", ".rb", ".php", ".lua", ".tcl",
});

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) noexcept {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  return std::ranges::equal(tail, ending, [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

// Text that is only data: opened by an editor, a spreadsheet or a calendar, never run. GIO calls
// every text type executable, since any text may be a script; scripts have types of their own
// (and are told by their names and a "#!" line), so only these exact types are let through.
constexpr auto data_text_types = std::to_array<const char*>({
    "text/plain", "text/csv", "text/tab-separated-values", "text/calendar", "text/vcard",
    "text/x-vcard", "text/markdown", "text/x-markdown",
});

bool type_can_run(const gchar* type) {
  if (type == nullptr || g_content_type_can_be_executable(type) == FALSE) return false;
  return std::ranges::none_of(data_text_types, [&](const char* data) {
    return g_content_type_equals(type, data) != FALSE;
  });
}

// Whether the content type guessed from `name`, from `data`, or from both, is one that runs.
bool guessed_type_can_run(const char* name, const guchar* data, gsize size) {
  const std::array<std::pair<const char*, bool>, 3> guesses = {
      {{name, false}, {nullptr, true}, {name, true}}};
  for (const auto& [guess_name, with_data] : guesses) {
    std::unique_ptr<gchar, decltype(&g_free)> type(
        g_content_type_guess(guess_name, with_data ? data : nullptr, with_data ? size : 0,
                             nullptr),
        g_free);
    if (type_can_run(type.get())) return true;
  }
  return false;
}

}  // namespace

namespace {

// `text` made valid UTF-8, each character passed to `put` (the output, the character's bytes).
template <typename Put>
std::string rewrite(std::string_view text, Put put) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const char* c = valid; *c != '\0'; c = g_utf8_next_char(c)) {
    put(out, std::string_view(c, static_cast<std::size_t>(g_utf8_next_char(c) - c)));
  }
  g_free(valid);
  return out;
}

bool is_control(std::string_view character) {
  const auto byte = static_cast<unsigned char>(character.front());
  return character.size() == 1 && (byte < 0x20 || byte == 0x7f);
}

}  // namespace

std::string notice_summary(std::string_view text) {
  return rewrite(text, [](std::string& out, std::string_view c) {
    if (c == "<") {
      out += "\u2039";
    } else if (c == ">") {
      out += "\u203a";
    } else if (c == "&") {
      out += "\uff06";
    } else if (c == "\t" || c == "\n") {
      out += ' ';
    } else if (!is_control(c)) {
      out += c;
    }
  });
}

std::string notice_body(std::string_view text, bool service_reads_markup) {
  return rewrite(text, [&](std::string& out, std::string_view c) {
    if (service_reads_markup && c.size() == 1) {
      switch (c.front()) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += "&quot;"; return;
        case '\'': out += "&apos;"; return;
        default: break;
      }
    }
    if (!is_control(c) || c == "\t" || c == "\n") out += c;
  });
}

bool notice_service_reads_markup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* item = capabilities; item != nullptr; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(capabilities, g_free);
  return markup;
}

bool has_running_file_name(std::string_view file_name) noexcept {
  return std::ranges::any_of(running_endings, [&](std::string_view ending) {
    return ends_with_ignoring_case(file_name, ending);
  });
}

bool may_open_saved_file(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (has_running_file_name(name)) return false;
  // The type the desktop opens it as: what GIO reports for the file itself.
  const auto handle = adopt_ref(g_file_new_for_path(file.c_str()));
  const auto info = adopt_ref(g_file_query_info(handle.get(),
                                                G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE ","
                                                G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  bool runs = !info || type_can_run(g_file_info_get_content_type(info.get())) ||
              g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE);
  // And its beginning, as a guess by content would read it.
  const auto stream =
      adopt_ref(runs ? nullptr : g_file_read(handle.get(), nullptr, nullptr));
  if (!stream) {
    runs = true;  // unreadable, or already known to run
  } else {
    std::array<guchar, 4096> head{};
    gsize size = 0;
    const bool read = g_input_stream_read_all(G_INPUT_STREAM(stream.get()), head.data(),
                                              head.size(), &size, nullptr, nullptr) != FALSE;
    runs = !read || guessed_type_can_run(name.c_str(), head.data(), size);
  }
  return !runs;
}

}  // namespace shell::gtk
