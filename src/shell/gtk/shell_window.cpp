#include "shell/gtk/shell_window.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/activation.h"
#include "shell/gtk/appearance.h"
#include "shell/gtk/backend.h"
#include "shell/gtk/context_menu.h"
#include "shell/gtk/file_chooser.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/keyboard_access.h"
#include "shell/gtk/menu.h"
#include "shell/gtk/monitor.h"
#include "shell/gtk/primary_menu.h"
#include "shell/gtk/print.h"
#include "shell/gtk/shortcuts_window.h"
#include "shell/gtk/user_script.h"
#include "shell/gtk/x11_center.h"
#include "shell/gtk/zoom.h"
#include "shell/i18n.h"
#include "shell/zoom.h"
#include "support/url.h"

namespace velmaris::shell::gtk {

namespace {

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const GCharPtr held(disposition);
  return held && g_ascii_strcasecmp(held.get(), "attachment") == 0;
}

// The extra width and height the window's own frame takes around its
// content (client-side border and padding), in logical pixels.
GtkBorder frame_of(GtkWidget* window) {
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  GtkBorder border{}, padding{};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_border(style, &border);
  gtk_style_context_get_padding(style, &padding);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return GtkBorder{static_cast<gint16>(border.left + padding.left),
                   static_cast<gint16>(border.right + padding.right),
                   static_cast<gint16>(border.top + padding.top),
                   static_cast<gint16>(border.bottom + padding.bottom)};
}

}  // namespace

Result<void> ShellWindow::set_focus(const std::string& activation_token) {
  if (!alive()) return closed();
  // With a later launch's token: without it a compositor that prevents
  // focus stealing leaves the window behind the launcher's.
  present_with_activation_token(window_, activation_token);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  return {};
}

// ---- Navigation ----

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
      // A redirect keeps the user action of the top-level load it belongs
      // to, once (see PageActivity).
      const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
      const char* main_uri = webkit_web_view_get_uri(self->view_.get());
      const std::string_view address = uri != nullptr ? uri : "";
      const bool gesture = self->activity_->gesture_for(
          address, webkit_navigation_action_is_user_gesture(action) != FALSE, redirect,
          main_uri != nullptr ? main_uri : "");
      const bool allowed = allow_navigation(self->spec_.on_navigation, uri, gesture);
      self->activity_->decided(address, gesture, redirect, allowed);
      if (allowed) {
        // Sending a form again waits for the user's yes.
        if (self->recovery_ == nullptr || !self->recovery_->holds_form_resend(decision))
          webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application opens no second window: window.open and links that
      // target a new window do nothing here.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the web view cannot show, or what the server marks as an
      // attachment, is saved as a browser would.
      if (!webkit_response_policy_decision_is_mime_type_supported(resp) ||
          is_attachment(webkit_response_policy_decision_get_response(resp))) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- Closing ----

gboolean ShellWindow::on_close_request(::GtkWindow*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->close_now_ || self->view_ == nullptr) return FALSE;
  self->try_close(false);
  return TRUE;
}

void ShellWindow::try_close(bool quit) {
  if (!alive()) return;
  if (view_ == nullptr) {
    close_now_ = true;
    gtk_window_destroy(window_);
    if (quit) backend_.runtime().quit(0);
    return;
  }
  quitting_ = quitting_ || quit;
  if (leave_question_) {
    leave_question_->present();
    return;
  }
  if (closing_) return;
  closing_ = true;
  // A page that does not answer (busy, hung) does not keep the window.
  start_close_timer(kCloseLimitMs);
  // The engine runs the page's "beforeunload": without a handler, or
  // without anything the user did on the page, it closes at once ("close");
  // otherwise it asks (on_script_dialog).
  webkit_web_view_try_close(view_.get());
}

void ShellWindow::start_close_timer(guint delay_ms) {
  if (close_timer_ != 0) g_source_remove(close_timer_);
  close_timer_ = g_timeout_add(delay_ms, on_close_timer, this);
}

gboolean ShellWindow::on_close_timer(gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  self->close_timer_ = 0;
  self->finish_close();
  return G_SOURCE_REMOVE;
}

void ShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Only a close we asked for: the page itself (window.close()) does not
  // close the application's window.
  if (!self->closing_) return;
  // Not from within the engine's signal: the window and its view go.
  self->start_close_timer(0);
}

gboolean ShellWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;  // the engine's own alert, confirm and prompt
  if (self->leave_question_) {
    // The engine asks one at a time; stay with the question on screen.
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  // The user decides, with no time limit.
  if (self->close_timer_ != 0) g_source_remove(std::exchange(self->close_timer_, 0));
  self->leave_dialog_ = retain(dialog);
  self->leave_question_ =
      std::make_unique<Question>(self->window_,
                                 Question::Text{.question = _("Leave the page?"),
                                                .detail = _("Changes you made may not be saved"),
                                                .keep = _("Stay"),
                                                .go = _("Leave")},
                                 [self](bool leave) {
                                   ScriptDialogPtr asked = std::move(self->leave_dialog_);
                                   self->leave_question_.reset();
                                   webkit_script_dialog_confirm_set_confirmed(asked.get(), leave);
                                   webkit_script_dialog_close(asked.get());
                                   if (!leave) {
                                     // Stay: everything stays as it was, the next close asks again.
                                     self->closing_ = false;
                                     self->quitting_ = false;
                                   } else if (self->closing_) {
                                     self->start_close_timer(kCloseLimitMs);
                                   }
                                 });
  return TRUE;
}

void ShellWindow::finish_close() {
  if (!alive()) return;
  auto keep = shared_from_this();
  const bool quit = quitting_;
  end_closing();
  close_now_ = true;
  gtk_window_destroy(window_);
  if (quit) backend_.runtime().quit(0);
}

void ShellWindow::end_closing() {
  if (close_timer_ != 0) g_source_remove(std::exchange(close_timer_, 0));
  leave_question_.reset();
  if (leave_dialog_) {
    // The page's question goes unanswered with its window: leave.
    webkit_script_dialog_confirm_set_confirmed(leave_dialog_.get(), TRUE);
    webkit_script_dialog_close(leave_dialog_.get());
    leave_dialog_.reset();
  }
  closing_ = false;
  quitting_ = false;
}

// ---- Windows ----

void ShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) self->activity_->main_load_started();
  if (event == WEBKIT_LOAD_COMMITTED)
    self->activity_->main_load_committed(uri != nullptr ? uri : "");
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->backend_.start_deferred();
  // Start-up (toolkit, theme, engine, the first frames) leaves much of the
  // heap free but resident; give it back once, when the first page has
  // loaded and the window has had a moment to paint it.
  if (std::exchange(self->heap_trimmed_, true)) return;
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, 1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void ShellWindow::build_overlay_title_bar(GtkWidget* content) {
  // A titlebar widget that is never shown: the window keeps its client-side
  // frame (and so its resize borders) but draws no header bar.
  GtkWidget* titlebar = gtk_label_new(nullptr);
  gtk_widget_set_visible(titlebar, FALSE);
  gtk_window_set_titlebar(window_, titlebar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
  // The primary menu sits left of the window buttons, in the same strip.
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* menu_button = primary_menu_button(backend_.menu());
  gtk_box_append(GTK_BOX(strip), menu_button);
  GtkWidget* controls = gtk_window_controls_new(GTK_PACK_END);
  gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls),
                                            ":minimize,maximize,close");
  gtk_box_append(GTK_BOX(strip), controls);
  gtk_widget_add_css_class(strip, "osd");
  gtk_widget_add_css_class(strip, "velmaris-overlay");
  gtk_widget_set_halign(strip, GTK_ALIGN_END);
  gtk_widget_set_valign(strip, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
  // The find bar opens below the strip.
  find_bar_ = std::make_unique<FindBar>(view_.get(), strip);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), find_bar_->widget());
  gtk_window_set_child(window_, overlay);
  install_keyboard_access(window_, view_.get(), strip, menu_button);
}

std::optional<LogicalSize> ShellWindow::opening_size(const std::optional<WindowState>& stored) {
  if (!stored) return spec_.inner_size;
  std::optional<LogicalSize> area;
  if (auto work_area = work_area_of(GTK_WIDGET(window_))) {
    area = LogicalSize{work_area->width - frame_.left - frame_.right,
                       work_area->height - frame_.top - frame_.bottom};
  }
  return fit_window_size(stored->inner_size, spec_.min_inner_size, area);
}

void ShellWindow::apply_inner_size() {
  frame_ = frame_of(GTK_WIDGET(window_));
  std::optional<WindowState> stored;
  if (!state_file_.empty()) stored = load_window_state(state_file_);
  const std::optional<LogicalSize> size = opening_size(stored);
  if (size) {
    // The inner size is what the page gets. GTK's default size includes the
    // client-side frame that it draws inside the window (without a
    // compositor there is no shadow, only border and padding), so add it.
    gtk_window_set_default_size(window_, size->width + frame_.left + frame_.right,
                                size->height + frame_.top + frame_.bottom);
  }
  // Maximised over that size, which it gets back when unmaximised.
  if (stored && stored->maximized) gtk_window_maximize(window_);
}

void ShellWindow::keep_state() {
  if (state_file_.empty() || window_ == nullptr) return;
  // The default size is the size the window has when it is neither
  // maximised nor full screen, whichever it is now.
  int width = 0, height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  const WindowState state{{width - frame_.left - frame_.right, height - frame_.top - frame_.bottom},
                          gtk_window_is_maximized(window_) != FALSE};
  if (state.inner_size.width <= 0 || state.inner_size.height <= 0) return;
  if (auto saved = save_window_state(state_file_, state); !saved)
    g_warning("window size not kept: %s", saved.error().c_str());
  state_file_.clear();  // once
}

void ShellWindow::center_on_x11() {
  int width = 0, height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  center_toplevel_x11(GTK_WIDGET(window_), width, height);
}

void ShellWindow::on_realize(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (self->spec_.center) self->center_on_x11();
}

void ShellWindow::on_map(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // GTK rewrites the size hints when it presents the window: set the
  // position again once, now that the window is on screen.
  if (self->spec_.center && !self->centered_) {
    self->centered_ = true;
    self->center_on_x11();
  }
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  auto keep = self->shared_from_this();
  self->keep_state();
  self->release_view();
  self->window_ = nullptr;
  self->backend_.runtime().window_destroyed(self->spec_.label);
}

Result<void> ShellWindow::start_dragging() {
  if (!alive()) return closed();
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface))
    return make_error("the window is not on screen");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_surface_get_display(surface));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return make_error("no pointer device");
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  double x = 0, y = 0;
  gdk_surface_get_device_position(surface, pointer, &x, &y, &mask);
  // Only while the primary button is held: a move started after the
  // release leaves the window manager in move mode until the next click.
  if ((mask & GDK_BUTTON1_MASK) == 0) return make_error("the primary button is not held");
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), pointer, GDK_BUTTON_PRIMARY, x, y,
                          GDK_CURRENT_TIME);
  return {};
}

void ShellWindow::run_menu_action(MenuAction action) {
  if (!alive()) return;
  switch (action) {
    case MenuAction::About:
      show_about_dialog(window_, backend_.runtime().context());
      break;
    case MenuAction::Quit:
      // As closing the window: the page may ask first.
      try_close(true);
      break;
    case MenuAction::CloseWindow:
      gtk_window_close(window_);
      break;
    case MenuAction::Fullscreen:
      (void)toggle_fullscreen();
      break;
    case MenuAction::Minimize:
      gtk_window_minimize(window_);
      break;
    case MenuAction::ToggleMaximize:
      (void)toggle_maximize();
      break;
    case MenuAction::Hide:
      gtk_window_minimize(window_);
      break;
    case MenuAction::HideOthers:
    case MenuAction::Services:
      break;  // nothing comparable on this desktop
    case MenuAction::ZoomIn:
    case MenuAction::ZoomOut:
    case MenuAction::ResetZoom:
      if (view_) change_zoom(view_.get(), action, backend_.zoom_level_file());
      break;
    case MenuAction::KeyboardShortcuts:
      show_shortcuts_window(window_, backend_.menu());
      break;
    case MenuAction::Reload:
      if (recovery_) recovery_->reload();
      break;
    case MenuAction::Find:
      if (find_bar_) find_bar_->open();
      break;
    case MenuAction::FindNext:
      if (find_bar_) find_bar_->next();
      break;
    case MenuAction::FindPrevious:
      if (find_bar_) find_bar_->previous();
      break;
    case MenuAction::Print:
      if (printer_) printer_->print();
      break;
    case MenuAction::Undo:
    case MenuAction::Redo:
    case MenuAction::Cut:
    case MenuAction::Copy:
    case MenuAction::Paste:
    case MenuAction::SelectAll:
      if (view_) webkit_web_view_execute_editing_command(view_.get(), editing_command(action));
      break;
  }
}

Result<void> ShellWindow::create() {
  // The web view first, and its load issued as early as possible.
  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (spec_.user_agent) webkit_settings_set_user_agent(settings.get(), spec_.user_agent->c_str());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Rendering without GPU compositing: under a software rasterizer (no GPU
  // driver, as on virtual machines) the accelerated path costs memory and
  // start-up time for no gain on a page of this kind.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Camera, microphone and screen sharing, each behind the permission table.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);

  view_ = retain(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", backend_.session(),
                                   "web-context", backend_.web_context(), "user-content-manager",
                                   ucm.get(), "settings", settings.get(), nullptr)));
  follow_preference_behind(view_.get());
  set_download_handler(view_.get(), spec_.on_download, activity_);

  // The page bridge's global scripts come first, then the window's own, in
  // the order they were added.
  backend_.bridge().install(*this, view_.get(), ucm.get());
  for (const std::string& script : spec_.initialization_scripts)
    add_document_start_script(ucm.get(), script);
  // Recovery first: it holds back some answers before the policy sees them.
  recovery_ = std::make_unique<PageRecovery>(view_.get());
  view_handlers_.connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  install_context_menu_filter(view_.get());
  apply_stored_zoom(view_.get(), backend_.zoom_level_file());
  backend_.notifications().attach(view_.get(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      (void)self->unminimize();
      (void)self->set_focus({});
    }
  });
  view_handlers_.connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  view_handlers_.connect(view_.get(), "close", G_CALLBACK(on_view_close), this);
  view_handlers_.connect(view_.get(), "script-dialog", G_CALLBACK(on_script_dialog), this);
  webkit_web_view_load_uri(view_.get(), spec_.url.href().c_str());

  // Then the window around it.
  window_ = GTK_WINDOW(gtk_window_new());
  gtk_widget_add_css_class(GTK_WIDGET(window_), "velmaris-page");
  gtk_window_set_title(window_, spec_.title.c_str());
  GtkWidget* content = GTK_WIDGET(view_.get());
  gtk_widget_set_hexpand(content, TRUE);
  gtk_widget_set_vexpand(content, TRUE);
  if (spec_.min_inner_size) {
    // The window refuses to become smaller than its content's minimum.
    gtk_widget_set_size_request(content, spec_.min_inner_size->width, spec_.min_inner_size->height);
  }
  if (spec_.title_bar_style == TitleBarStyle::Overlay) {
    build_overlay_title_bar(content);
  } else {
    if (spec_.hidden_title) {
      // The usual title bar, without the title text.
      GtkWidget* header = gtk_header_bar_new();
      gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
      gtk_window_set_titlebar(window_, header);
    }
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
    find_bar_ = std::make_unique<FindBar>(view_.get(), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), find_bar_->widget());
    gtk_window_set_child(window_, overlay);
  }

  install_menu_shortcuts(window_, backend_.menu(), [weak = weak_from_this()](MenuAction action) {
    if (auto self = weak.lock()) self->run_menu_action(action);
  });
  install_scroll_zoom(window_, view_.get(), backend_.zoom_level_file());
  backend_.permissions().attach(view_.get(), window_, spec_.ask_permissions);
  printer_ = std::make_unique<PagePrinter>(view_.get(), window_);
  attach_file_chooser(view_.get(), window_);

  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect_after(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);

  if (spec_.remember_state) state_file_ = window_state_file(backend_.state_dir(), spec_.label);
  // Realize first so that the frame's style (composited or not) is known
  // when the default size is computed.
  gtk_widget_realize(GTK_WIDGET(window_));
  apply_inner_size();
  gtk_window_present(window_);
  gtk_widget_grab_focus(content);
  return {};
}

}  // namespace velmaris::shell::gtk
