#include "shell/gtk/print.h"
#include "shell/i18n.h"

#include <memory>
#include <utility>

namespace velmaris::shell::gtk {

PagePrinter::PagePrinter(WebKitWebView* view, GtkWindow* window) : view_(view), window_(window) {
  handlers_.connect(view_, "print", G_CALLBACK(on_print_requested), this);
}

PagePrinter::~PagePrinter() { *alive_ = false; }

void PagePrinter::print() { run(adopt(webkit_print_operation_new(view_)).get()); }

gboolean PagePrinter::on_print_requested(WebKitWebView*, WebKitPrintOperation* operation,
                                         gpointer self) {
  static_cast<PagePrinter*>(self)->run(operation);
  return TRUE;  // handled: the engine shows no dialog of its own
}

void PagePrinter::on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* dialog = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, _("The page could not be printed"));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           error != nullptr ? error->message : "");
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

void PagePrinter::run(WebKitPrintOperation* operation) {
  // One dialog at a time: a page calling print() again while it is open
  // gets nothing more.
  if (std::exchange(running_, true)) return;
  if (settings_) webkit_print_operation_set_print_settings(operation, settings_.get());
  if (page_setup_) webkit_print_operation_set_page_setup(operation, page_setup_.get());
  g_signal_connect_object(operation, "failed", G_CALLBACK(on_failed), window_, GConnectFlags{});
  // The dialog runs a loop of its own, in which the window may close.
  const std::shared_ptr<bool> alive = alive_;
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, window_);
  if (!*alive) return;
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    settings_ = retain(webkit_print_operation_get_print_settings(operation));
    page_setup_ = retain(webkit_print_operation_get_page_setup(operation));
  }
  running_ = false;
}

}  // namespace velmaris::shell::gtk
