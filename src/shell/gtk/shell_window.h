// A window of the GTK backend: a plain GtkWindow holding one WebKitWebView,
// with the overlaid window controls, the navigation and response policy, the
// keys of the menu and the page's recovery after failed loads and crashes.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/backend.h"
#include "shell/gtk/recovery.h"
#include "shell/menu.h"
#include "shell/page_activity.h"
#include "shell/window.h"

namespace velmaris::shell::gtk {

class GtkBackend;

class ShellWindow final : public WindowImpl, public std::enable_shared_from_this<ShellWindow> {
 public:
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
  Result<void> set_focus() override;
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
    if (!alive() || view_ == nullptr) return closed();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::string url() const override {
    if (view_ == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }
  // The menu's actions on this window.
  void run_menu_action(MenuAction action);

  const WindowSpec& spec() const { return spec_; }
  WebKitWebView* view() const { return view_; }

 private:
  static Error closed() { return make_error("the window is closed"); }
  void build_overlay_title_bar(GtkWidget* content);
  void apply_inner_size();
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_map(GtkWidget* widget, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void release_view() {
    if (view_ == nullptr) return;
    recovery_.reset();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(std::exchange(view_, nullptr));
  }
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void center_on_x11();

  GtkBackend& backend_;
  WindowSpec spec_;
  ::GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool centered_ = false;
  // Which navigations and downloads follow a user action; shared with the
  // downloads of the view.
  std::shared_ptr<PageActivity> activity_ = std::make_shared<PageActivity>();
  std::unique_ptr<PageRecovery> recovery_;  // failed loads and crashed engine processes
};

}  // namespace velmaris::shell::gtk
