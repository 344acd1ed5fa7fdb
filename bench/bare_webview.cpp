// The floor for the start-up benchmark: a GTK window holding one WebKitWebView on the engine's
// default context, loading the address given as the only argument and doing nothing else.
// Usage: bare_webview URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "bare_webview");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("bare_webview: cannot open the display\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The same client area as the application's window, so both engines lay out the same page.
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 860);
  gtk_window_set_title(GTK_WINDOW(window), "bare_webview");
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
