// A yes-or-no question in a dialog of a window, answered later: the
// window's "Leave the page?" and "Send the form again?". The safe answer
// ("Cancel", "Stay") is the default, so Return or Escape never does the
// risky thing.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

class Question {
 public:
  struct Text {
    std::string question;  // the dialog's title and its first line
    std::string detail;    // the line below it
    std::string keep;      // the safe answer's button, the default
    std::string go;        // the other button
  };

  // Shows the dialog over `parent` (modal). `answered` is called once, with
  // true for `go`, when the user answers or closes the dialog (false); it
  // may destroy this object. A dialog destroyed with its parent window is
  // not answered.
  Question(GtkWindow* parent, const Text& text, std::function<void(bool go)> answered);
  // Closes a dialog still open without calling `answered`.
  ~Question();
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;

  // Brings the dialog forward again.
  void present();

 private:
  static void on_response(GtkDialog* dialog, int response, gpointer self);
  static void on_destroy(GtkWidget* dialog, gpointer self);

  GtkWidget* dialog_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  std::function<void(bool)> answered_;
  SignalConnections handlers_;  // ours on the dialog
};

}  // namespace velmaris::shell::gtk
