// The smallest WebKitGTK 6.0 program that downloads: one window, one web
// view on the address given, and the engine's own download handling (no
// handler of ours: WebKit picks the Downloads folder and the name). The
// download benchmark times it beside the app to tell the engine's ceiling
// from the app's own cost. Ends when the first download has ended (status 0
// when it succeeded).
//
//   velmaris-bench-minimal-webkit URL
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

bool failed = false;
GMainLoop* loop = nullptr;

void on_failed(WebKitDownload*, GError* error, gpointer) {
  std::fprintf(stderr, "download failed: %s\n", error->message);
  failed = true;
}

// Also emitted after "failed".
void on_finished(WebKitDownload*, gpointer) { g_main_loop_quit(loop); }

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmaris-bench-minimal-webkit URL\n");
    return 2;
  }
  gtk_init();
  loop = g_main_loop_new(nullptr, FALSE);
  WebKitNetworkSession* session = webkit_network_session_get_default();
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);
  GtkWidget* window = gtk_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return failed ? 1 : 0;
}
