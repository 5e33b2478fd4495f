// Find in the page: a bar at the top of the window, below the title strip,
// with a search field that searches as the user types (case-insensitive,
// wrapping around at the end of the page), the position of the current match
// among all ("3 of 12", or "No matches"), buttons for the previous and next
// match and one to close it. Enter and Ctrl+G go to the next match,
// Shift+Enter and Ctrl+Shift+G to the previous; Esc closes the bar, clears
// the highlights and gives the keyboard focus back to the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

class FindBar {
 public:
  // A hidden bar for `view`'s page, to be placed on the window's overlay
  // below `above` (the title strip). Both must outlive this object.
  FindBar(WebKitWebView* view, GtkWidget* above);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return bar_.get(); }

  // Shows the bar and puts the keyboard focus in its field, with the text
  // selected so that typing replaces it.
  void open();
  // The next or previous match; opens the bar when it is closed.
  void next();
  void previous();
  // Hides the bar, clears the highlights, focuses the page.
  void close();

 private:
  static void on_search_changed(GtkSearchEntry* entry, gpointer self);
  static void on_activate(GtkSearchEntry* entry, gpointer self);
  static void on_next(gpointer self);
  static void on_previous(gpointer self);
  static void on_stop(gpointer self);
  static gboolean on_key(GtkEventControllerKey*, guint keyval, guint keycode, GdkModifierType state,
                         gpointer self);
  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_not_found(WebKitFindController*, gpointer self);
  static void on_counted(WebKitFindController*, guint count, gpointer self);

  bool is_open() const { return gtk_widget_get_visible(bar_.get()); }
  void search(const std::string& text);
  void step(bool forward);
  void go(bool forward);  // to the next or previous match of the text searched
  void show_position();

  WebKitWebView* view_;
  WebKitFindController* finder_;  // owned by the view
  GtkWidget* above_;
  // Ours, and through it its children: the window may be gone before this.
  GObjectPtr<GtkWidget> bar_;
  GtkWidget* entry_;
  GtkWidget* position_;
  std::string searched_;        // the text the page was last searched for
  guint count_ = 0;             // matches of that text; 0 before the count is known
  guint index_ = 0;             // the current one, from 1; 0 when there is none
  bool missing_ = false;        // the text is not on the page
  int pending_step_ = 0;        // +1 or -1: a step asked for before the first match was found
  SignalConnections handlers_;  // ours on the bar's widgets and the find controller
};

}  // namespace velmaris::shell::gtk
