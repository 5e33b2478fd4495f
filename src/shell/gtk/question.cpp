#include "shell/gtk/question.h"

#include <utility>

namespace velmaris::shell::gtk {

Question::Question(GtkWindow* parent, const Text& text, std::function<void(bool go)> answered)
    : answered_(std::move(answered)) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  dialog_ = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", text.detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog_), text.keep.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), text.go.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  GtkWidget* keep = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(dialog_), text.question.c_str());
  handlers_.connect(dialog_, "response", G_CALLBACK(on_response), this);
  handlers_.connect(dialog_, "destroy", G_CALLBACK(on_destroy), this);
  gtk_window_present(GTK_WINDOW(dialog_));
  if (keep != nullptr) gtk_widget_grab_focus(keep);
}

Question::~Question() {
  if (dialog_ == nullptr) return;
  handlers_.disconnect();
  gtk_window_destroy(GTK_WINDOW(std::exchange(dialog_, nullptr)));
}

void Question::present() {
  if (dialog_ != nullptr) gtk_window_present(GTK_WINDOW(dialog_));
}

void Question::on_response(GtkDialog*, int response, gpointer data) {
  auto* self = static_cast<Question*>(data);
  if (self->dialog_ == nullptr) return;
  GtkWidget* dialog = std::exchange(self->dialog_, nullptr);
  self->handlers_.disconnect();
  gtk_window_destroy(GTK_WINDOW(dialog));
  // Last: the answer may destroy this object.
  auto answered = std::move(self->answered_);
  answered(response == GTK_RESPONSE_ACCEPT);
}

void Question::on_destroy(GtkWidget*, gpointer data) {
  // Gone with its window: the window's owner ends what the question held.
  static_cast<Question*>(data)->dialog_ = nullptr;
}

}  // namespace velmaris::shell::gtk
