#include "shell/gtk/find_bar.h"
#include "shell/i18n.h"

#include <string>
#include <utility>

namespace velmaris::shell::gtk {

namespace {

constexpr guint kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// Counting stops here; a page with more matches shows "1 of 1000+".
constexpr guint kMaxCount = 1000;

GtkWidget* icon_button(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, name);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  gtk_widget_add_css_class(button, "flat");
  return button;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, GtkWidget* above)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)), above_(above) {
  bar_ = retain(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4));
  gtk_widget_add_css_class(bar_.get(), "velmaris-find");
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Find in Page"), -1);
  gtk_widget_set_halign(bar_.get(), GTK_ALIGN_END);
  gtk_widget_set_valign(bar_.get(), GTK_ALIGN_START);
  gtk_widget_set_visible(bar_.get(), FALSE);

  entry_ = gtk_search_entry_new();
  g_object_set(entry_, "placeholder-text", _("Find in page"), nullptr);
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 _("Find in page"), -1);
  gtk_search_entry_set_search_delay(GTK_SEARCH_ENTRY(entry_), 100);
  gtk_widget_set_size_request(entry_, 220, -1);
  position_ = gtk_label_new(nullptr);
  gtk_widget_add_css_class(position_, "dim-label");
  gtk_widget_add_css_class(position_, "numeric");
  gtk_label_set_width_chars(GTK_LABEL(position_), 10);
  gtk_label_set_xalign(GTK_LABEL(position_), 1.0f);
  GtkWidget* previous = icon_button("go-up-symbolic", _("Previous Match"));
  GtkWidget* next = icon_button("go-down-symbolic", _("Next Match"));
  GtkWidget* close = icon_button("window-close-symbolic", _("Close Find Bar"));
  for (GtkWidget* child : {entry_, position_, previous, next, close})
    gtk_box_append(GTK_BOX(bar_.get()), child);

  handlers_.connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
  handlers_.connect(entry_, "activate", G_CALLBACK(on_activate), this);
  handlers_.connect(entry_, "next-match", G_CALLBACK(on_next), this, G_CONNECT_SWAPPED);
  handlers_.connect(entry_, "previous-match", G_CALLBACK(on_previous), this, G_CONNECT_SWAPPED);
  handlers_.connect(entry_, "stop-search", G_CALLBACK(on_stop), this, G_CONNECT_SWAPPED);
  handlers_.connect(next, "clicked", G_CALLBACK(on_next), this, G_CONNECT_SWAPPED);
  handlers_.connect(previous, "clicked", G_CALLBACK(on_previous), this, G_CONNECT_SWAPPED);
  handlers_.connect(close, "clicked", G_CALLBACK(on_stop), this, G_CONNECT_SWAPPED);
  // Shift+Enter: the field's own Enter would go forward.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  handlers_.connect(keys, "key-pressed", G_CALLBACK(on_key), this);
  gtk_widget_add_controller(entry_, keys);

  handlers_.connect(finder_, "found-text", G_CALLBACK(on_found), this);
  handlers_.connect(finder_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
  handlers_.connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);
}

void FindBar::open() {
  // Just below the title strip, wherever it ends.
  graphene_rect_t strip;
  GtkWidget* parent = gtk_widget_get_parent(bar_.get());
  if (above_ != nullptr && parent != nullptr && gtk_widget_compute_bounds(above_, parent, &strip)) {
    gtk_widget_set_margin_top(bar_.get(), static_cast<int>(strip.origin.y + strip.size.height));
  }
  gtk_widget_set_visible(bar_.get(), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // The page may have changed since the bar was last open.
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_));
  if (text[0] != '\0' && (searched_ != text || index_ == 0)) search(text);
}

void FindBar::close() {
  if (!is_open()) return;
  webkit_find_controller_search_finish(finder_);
  searched_.clear();
  count_ = index_ = 0;
  missing_ = false;
  gtk_widget_set_visible(bar_.get(), FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::next() { step(true); }
void FindBar::previous() { step(false); }

void FindBar::step(bool forward) {
  const std::string text = gtk_editable_get_text(GTK_EDITABLE(entry_));
  if (!is_open()) {
    open();  // searches the field's text again
    return;
  }
  if (text.empty()) return;
  if (text != searched_) {
    // Typed faster than the search delay: search, then step from the
    // first match once it is found.
    search(text);
    pending_step_ = forward ? 1 : -1;
    return;
  }
  if (missing_) return;
  if (index_ == 0) {
    pending_step_ = forward ? 1 : -1;  // the first match is yet to come
    return;
  }
  go(forward);
}

void FindBar::go(bool forward) {
  if (forward) {
    webkit_find_controller_search_next(finder_);
    index_ = count_ != 0 && index_ >= count_ ? 1 : index_ + 1;
  } else {
    webkit_find_controller_search_previous(finder_);
    index_ = index_ <= 1 ? count_ : index_ - 1;
  }
  show_position();
}

void FindBar::search(const std::string& text) {
  searched_ = text;
  count_ = index_ = 0;
  pending_step_ = 0;
  missing_ = false;
  gtk_widget_remove_css_class(entry_, "error");
  if (text.empty()) {
    webkit_find_controller_search_finish(finder_);
    show_position();
    return;
  }
  webkit_find_controller_count_matches(finder_, text.c_str(), kOptions, kMaxCount);
  webkit_find_controller_search(finder_, text.c_str(), kOptions, kMaxCount);
}

void FindBar::show_position() {
  std::string shown;
  if (missing_) {
    shown = _("No matches");
  } else if (index_ != 0 && count_ != 0) {
    const std::string total =
        count_ > kMaxCount ? std::to_string(kMaxCount) + "+" : std::to_string(count_);
    // TRANSLATORS: the place of the match shown among all matches, as in
    // "3 of 12"; the second number may read "1000+".
    shown = i18n::fill(_("%s of %s"), {std::to_string(index_), total});
  }
  gtk_label_set_text(GTK_LABEL(position_), shown.c_str());
}

void FindBar::on_search_changed(GtkSearchEntry* entry, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry));
  // Enter may have searched the text already, before the search delay ended.
  if (!self->is_open() || self->searched_ == text) return;
  self->search(text);
}

void FindBar::on_activate(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->next(); }
void FindBar::on_next(gpointer self) { static_cast<FindBar*>(self)->next(); }
void FindBar::on_previous(gpointer self) { static_cast<FindBar*>(self)->previous(); }
void FindBar::on_stop(gpointer self) { static_cast<FindBar*>(self)->close(); }

gboolean FindBar::on_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                         gpointer self) {
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter;
  if (!enter || (state & GDK_SHIFT_MASK) == 0) return FALSE;
  static_cast<FindBar*>(self)->previous();
  return TRUE;
}

void FindBar::on_found(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->missing_ = false;
  gtk_widget_remove_css_class(self->entry_, "error");
  // A fresh search starts at the first match and finds them all; the
  // engine counts only the one it went to when going to the next.
  if (self->index_ == 0) {
    self->index_ = 1;
    if (count != 0 && count != G_MAXUINT) self->count_ = count;
    if (const int step = std::exchange(self->pending_step_, 0); step != 0) {
      self->go(step > 0);
      return;
    }
  }
  self->show_position();
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (self->searched_.empty()) return;
  self->missing_ = true;
  self->count_ = self->index_ = 0;
  gtk_widget_add_css_class(self->entry_, "error");
  self->show_position();
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->count_ = count == G_MAXUINT ? kMaxCount + 1 : count;
  if (self->index_ > self->count_) self->index_ = self->count_;
  self->show_position();
}

}  // namespace velmaris::shell::gtk
