// A window of the GTK backend: a plain GtkWindow holding one WebKitWebView,
// with the overlaid window controls, the navigation and response policy, the
// keys of the menu, find in the page, printing, uploads and the page's
// recovery after failed loads and crashes.
//
// Closing the window (its button, Ctrl+W, the window manager) and quitting
// go through the engine, so that a page with unsaved work can have the user
// asked "Leave the page?" first; a page that does not answer within
// kCloseLimit is closed all the same.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/backend.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/print.h"
#include "shell/gtk/question.h"
#include "shell/gtk/recovery.h"
#include "shell/menu.h"
#include "shell/page_activity.h"
#include "shell/window.h"
#include "shell/window_state.h"

namespace velmaris::shell::gtk {

class GtkBackend;

class ShellWindow final : public WindowImpl, public std::enable_shared_from_this<ShellWindow> {
 public:
  static constexpr guint kCloseLimitMs = 3000;

  ShellWindow(GtkBackend& backend, WindowSpec spec) : backend_(backend), spec_(std::move(spec)) {}
  ~ShellWindow() override { release_view(); }

  Result<void> create();

  // WindowImpl
  std::string label() const override { return spec_.label; }
  bool alive() const override { return window_ != nullptr; }
  Result<void> unminimize() override {
    if (!alive()) return closed();
    gtk_window_unminimize(window_);
    return {};
  }
  Result<void> show() override {
    if (!alive()) return closed();
    gtk_widget_set_visible(GTK_WIDGET(window_), TRUE);
    return {};
  }
  Result<void> set_focus(const std::string& activation_token) override;
  Result<void> close() override {
    if (!alive()) return closed();
    gtk_window_close(window_);
    return {};
  }
  Result<void> start_dragging() override;
  Result<void> toggle_maximize() override {
    if (!alive()) return closed();
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return {};
  }
  Result<void> toggle_fullscreen() override {
    if (!alive()) return closed();
    if (gtk_window_is_fullscreen(window_)) {
      gtk_window_unfullscreen(window_);
    } else {
      gtk_window_fullscreen(window_);
    }
    return {};
  }
  Result<void> minimize() override {
    if (!alive()) return closed();
    gtk_window_minimize(window_);
    return {};
  }
  Result<void> evaluate_script(std::string script) override {
    if (!alive() || !view_) return closed();
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }
  std::string url() const override {
    if (!view_) return {};
    const char* uri = webkit_web_view_get_uri(view_.get());
    return uri != nullptr ? uri : "";
  }
  // The menu's actions on this window.
  void run_menu_action(MenuAction action);

  const WindowSpec& spec() const { return spec_; }
  WebKitWebView* view() const { return view_.get(); }

  // Keeps the window's size and maximised state for the next launch, when
  // its spec asks for that. Called as the window goes, however its closing
  // began, and for a window still open when the application quits.
  void keep_state();

 private:
  static Error closed() { return make_error("the window is closed"); }
  void build_overlay_title_bar(GtkWidget* content);
  void apply_inner_size();
  // The inner size the window opens at: the stored one fitted to the
  // monitor, else the spec's.
  std::optional<LogicalSize> opening_size(const std::optional<WindowState>& stored);
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_map(GtkWidget* widget, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void release_view() {
    if (!view_) return;
    end_closing();
    recovery_.reset();
    find_bar_.reset();
    printer_.reset();
    view_handlers_.disconnect();
    view_.reset();
  }
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // ---- closing ----
  static gboolean on_close_request(::GtkWindow* window, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_close_timer(gpointer self);
  // Asks the page whether it may be closed, then closes (and quits).
  void try_close(bool quit);
  void start_close_timer(guint delay_ms);
  void finish_close();
  // Drops a close under way and the question it shows.
  void end_closing();
  void center_on_x11();

  GtkBackend& backend_;
  WindowSpec spec_;
  ::GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  // A reference of our own, from create() until the window is destroyed (GTK
  // disposes a window's children before its "destroy" handlers run, which
  // still reach the view) or this object goes, whichever comes first.
  GObjectPtr<WebKitWebView> view_;
  SignalConnections view_handlers_;  // ours on view_
  bool heap_trimmed_ = false;        // once, after the first page has loaded
  bool centered_ = false;
  GtkBorder frame_{};  // the client-side frame around the content, when not maximised
  std::filesystem::path state_file_;  // where the window's state is kept; empty: not kept
  // Which navigations and downloads follow a user action; shared with the
  // downloads of the view.
  std::shared_ptr<PageActivity> activity_ = std::make_shared<PageActivity>();
  std::unique_ptr<PageRecovery> recovery_;  // failed loads and crashed engine processes
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<PagePrinter> printer_;

  bool closing_ = false;                      // the page was asked; its answer is not in yet
  bool quitting_ = false;                     // quit once the window is closed
  bool close_now_ = false;                    // the page let go: the window's own close goes ahead
  guint close_timer_ = 0;                     // the time limit, or the close itself
  ScriptDialogPtr leave_dialog_;              // the page's question, while the user decides
  std::unique_ptr<Question> leave_question_;  // what the user sees of it
};

}  // namespace velmaris::shell::gtk
