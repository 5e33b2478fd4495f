// Keeps a window's page on screen when loading it fails or its engine
// processes crash.
//
//   - A main-frame load that fails for a network reason shows the load-failure
//     view (page/failure.*, built in) in place of the failed page, under the
//     failed address, so that a reload goes back to it. The view grants
//     nothing: it is an opaque document without the bridge's trust and its
//     only action is loading the address again. Retries follow the back-off
//     (1, 2, 4 ... 60 s) and happen at once when the system reports that the
//     network came back or changed; a page that commits ends them.
//   - An answer of 502, 503 or 504 stays on screen while the page is loaded
//     again in the background on the same back-off; further such answers
//     are dropped, and the first other answer replaces the page.
//   - An invalid certificate is a refusal: the not-safe view, no way around
//     it, no automatic retry.
//   - A crashed or lost web process reloads the page at once, then after 1, 2,
//     4 ... s; when it keeps crashing the failure view offers "Try again".
//   - A form is sent once: none of the above sends it again (see
//     repeat_for). A 5xx answer to a form stays without retries, a form that
//     got no answer shows the failure view without retries, a crashed answer
//     comes back by loading its address. Sending it again (a reload, going
//     back to it) asks the user first, whoever started it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/glib_ptr.h"
#include "shell/gtk/question.h"
#include "shell/recovery_policy.h"

namespace velmaris::shell::gtk {

class PageRecovery {
 public:
  // Connects to `view` (which must outlive this object) and to the system's
  // network monitor. Create it before any other "decide-policy" handler is
  // connected: it holds back the answers of background retries.
  explicit PageRecovery(WebKitWebView* view);
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The user asked for the page again: reloads it (the failed address when
  // the failure view shows) with a fresh back-off and crash budget.
  void reload();

  // For a navigation that the window's policy allows: true when it would
  // send a form again and is held here instead, until the user says yes
  // (then it goes ahead) or no. Such a navigation that recovery started is
  // dropped, and the page comes back as repeat_for says.
  bool holds_form_resend(WebKitPolicyDecision* decision);

 private:
  enum class Failure { Offline, Unreachable, TimedOut, Crashed, NotSafe };
  enum class Pending { None, Retry, CrashReload, LoadAddress };

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 gpointer self);
  static gboolean on_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate*,
                                GTlsCertificateFlags, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static gboolean on_timer(gpointer self);

  Failure classify(const GError* error) const;
  void show_failure(Failure failure, std::string uri);
  guint main_status() const;
  void page_committed();
  void schedule(Pending what, guint delay_ms);
  void cancel_timer();
  void retry();
  void reload_after_crash();
  bool retries_automatically() const;
  // Reloads the page for recovery, after `trouble`.
  void recovery_reload(PageTrouble trouble);
  void load_address(const std::string& uri);
  void ask_to_resend(WebKitPolicyDecision* decision);

  WebKitWebView* view_;
  GNetworkMonitor* monitor_;  // the process's default monitor (not owned)
  guint timer_ = 0;
  Pending pending_ = Pending::None;
  RetryBackoff backoff_;
  CrashBudget crashes_;
  std::string failed_uri_;  // the address behind the failure view; empty when none shows
  Failure failure_ = Failure::Unreachable;
  bool view_loading_ = false;      // the failure view's own load is under way
  bool unavailable_ = false;       // the page on screen is a 502/503/504 answer
  bool background_retry_ = false;  // reloading behind such a page
  bool failed_form_ = false;       // the failure view stands for a form that got no answer
  std::string pending_uri_;        // what Pending::LoadAddress loads

  std::string form_uri_;  // the address of the latest form sent, until it is loaded by GET
  RequestMethod answer_method_ = RequestMethod::Get;  // of the answer about to be shown
  RequestMethod shown_method_ = RequestMethod::Get;   // of the page on screen
  std::string shown_uri_;                             // its address
  // Set while a reload that recovery started is on its way to the policy.
  std::optional<PageTrouble> recovery_reload_;

  GObjectPtr<WebKitPolicyDecision> held_resend_;  // waits for the user's answer
  std::unique_ptr<Question> resend_question_;
  SignalConnections handlers_;  // ours on the view and the monitor
};

}  // namespace velmaris::shell::gtk
