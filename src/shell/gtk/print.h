// Printing the page: the desktop's print dialog for the page on screen,
// whether the user asks for it (the menu, Ctrl+P) or the page does
// (window.print()). The dialog's choices (printer, file, paper) are kept
// for the next print of the same window.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

#include "shell/gtk/gobject_ptr.h"

namespace velmaris::shell::gtk {

class PagePrinter {
 public:
  // Answers `view`'s print requests with the dialog, above `window`. Both
  // must outlive this object.
  PagePrinter(WebKitWebView* view, GtkWindow* window);
  ~PagePrinter();
  PagePrinter(const PagePrinter&) = delete;
  PagePrinter& operator=(const PagePrinter&) = delete;

  // Opens the print dialog for the page; returns once it is closed (the
  // printing itself goes on in the background).
  void print();

 private:
  static gboolean on_print_requested(WebKitWebView*, WebKitPrintOperation* operation,
                                     gpointer self);
  static void on_failed(WebKitPrintOperation*, GError* error, gpointer window);
  void run(WebKitPrintOperation* operation);

  WebKitWebView* view_;
  GtkWindow* window_;
  GObjectPtr<GtkPrintSettings> settings_;
  GObjectPtr<GtkPageSetup> page_setup_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  SignalConnections handlers_;  // ours on the view
};

}  // namespace velmaris::shell::gtk
