#include "shell/gtk/recovery.h"

#include <string_view>
#include <utility>

#include "shell/i18n.h"

namespace velmaris::embedded {
extern const std::string_view failure_html;
extern const std::string_view failure_css;
extern const std::string_view failure_js;
}  // namespace velmaris::embedded

namespace velmaris::shell::gtk {

namespace {

bool is_web_address(const char* uri) {
  return g_ascii_strncasecmp(uri, "https:", 6) == 0 || g_ascii_strncasecmp(uri, "http:", 5) == 0;
}

bool is_unavailable_status(guint status) { return status == 502 || status == 503 || status == 504; }

// Failures that are not about reaching the server: a load the user or the
// page stopped, a response turned into a download, a frame the policy
// refused. The engine shows nothing for them, and neither do we.
bool is_not_a_failure(const GError* error) {
  return error == nullptr ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What the view says about each kind of failure, in the user's language.
struct FailureWords {
  const char* kind;  // the view's data-kind
  const char* heading;
  const char* explanation;
  const char* next;
};

const FailureWords& words_for(int failure) {
  static constexpr FailureWords kWords[] = {
      {"offline", N_("You are offline"),
       N_("This computer is not connected to a network, so the page could not be loaded."),
       N_("The app will try again by itself as soon as the network is back.")},
      {"unreachable", N_("The service cannot be reached"),
       N_("The page could not be loaded: the server could not be found or did not accept the "
          "connection. Your network may be down, or the service may be having a problem."),
       N_("The app will try again by itself.")},
      {"timeout", N_("The service is not answering"),
       N_("The page could not be loaded: the server took too long to answer."),
       N_("The app will try again by itself.")},
      {"crashed", N_("The page stopped working"),
       N_("The page crashed several times in a row, so the app stopped reloading it."),
       N_("You can try to load it again.")},
      {"not-safe", N_("The connection is not safe"),
       N_("The server could not prove that it is the real service: its security certificate is "
          "not valid. Someone may be trying to read or change what you send, so the page was not "
          "loaded."),
       N_("Check your network (a public network may need you to sign in first) and the date and "
          "time of this computer, then try again.")},
  };
  return kWords[failure];
}

// The view's page: the built-in template with its words, style, script,
// kind and address filled in. The inserted text is never searched again.
std::string failure_page(const FailureWords& words, std::string_view address, bool retries) {
  const std::pair<std::string_view, std::string> fills[] = {
      {"@LANG@", html_escape(i18n::document_language())},
      {"@DIR@", i18n::right_to_left() ? "rtl" : "ltr"},
      {"@KIND@", words.kind},
      {"@RETRY@", retries ? "auto" : "manual"},
      {"@ADDRESS@", html_escape(address)},
      {"@HEADING@", html_escape(i18n::translate(words.heading))},
      {"@EXPLANATION@", html_escape(i18n::translate(words.explanation))},
      {"@NEXT@", html_escape(i18n::translate(words.next))},
      {"@TRY_AGAIN@", html_escape(_("Try again"))},
      {"@TRYING@", html_escape(_("Trying again…"))},
      {"@FORM@", html_escape(_("The page was the answer to a form. The form is not sent again by "
                               "itself: what you sent may have arrived. “Try again” loads the page "
                               "without sending the form."))},
      {"@STYLE@", std::string(embedded::failure_css)},
      {"@SCRIPT@", std::string(embedded::failure_js)},
  };
  std::string out;
  std::string_view rest = embedded::failure_html;
  for (;;) {
    std::size_t at = std::string_view::npos;
    const std::pair<std::string_view, std::string>* fill = nullptr;
    for (const auto& f : fills) {
      if (auto p = rest.find(f.first); p < at) {
        at = p;
        fill = &f;
      }
    }
    if (fill == nullptr) break;
    out.append(rest.substr(0, at));
    out.append(fill->second);
    rest.remove_prefix(at + fill->first.size());
  }
  out.append(rest);
  return out;
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view)
    : view_(view), monitor_(g_network_monitor_get_default()) {
  handlers_.connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  handlers_.connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  handlers_.connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  handlers_.connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  handlers_.connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  handlers_.connect(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
}

PageRecovery::~PageRecovery() {
  cancel_timer();
  resend_question_.reset();
  if (held_resend_) webkit_policy_decision_ignore(held_resend_.get());
}

void PageRecovery::reload() {
  backoff_.reset();
  crashes_.reset();
  cancel_timer();
  background_retry_ = false;
  if (!failed_uri_.empty()) {
    // The failure view: its address, loaded with GET, so that a form that
    // got no answer is not sent again behind the user's back.
    webkit_web_view_load_uri(view_, failed_uri_.c_str());
  } else {
    // A form's answer asks first: holds_form_resend.
    webkit_web_view_reload(view_);
  }
}

bool PageRecovery::holds_form_resend(WebKitPolicyDecision* decision) {
  if (!WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) !=
      WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)
    return false;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = request != nullptr ? webkit_uri_request_get_http_method(request) : nullptr;
  if (request_method(method != nullptr ? method : "") == RequestMethod::Get) return false;
  if (const auto trouble = std::exchange(recovery_reload_, std::nullopt)) {
    // Ours: dropped, and the page comes back as for any form's answer.
    webkit_policy_decision_ignore(decision);
    background_retry_ = false;
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri != nullptr &&
        repeat_for(RequestMethod::Form, *trouble, AskedBy::Recovery) == Repeat::LoadAddress) {
      pending_uri_ = uri;
      schedule(Pending::LoadAddress, 0);
    }
    return true;
  }
  ask_to_resend(decision);
  return true;
}

void PageRecovery::ask_to_resend(WebKitPolicyDecision* decision) {
  if (resend_question_) {
    // One question at a time: the one on screen decides.
    webkit_policy_decision_ignore(decision);
    resend_question_->present();
    return;
  }
  held_resend_ = retain(decision);
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  resend_question_ = std::make_unique<Question>(
      GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
      Question::Text{
          .question = _("Send the form again?"),
          .detail = _("This page is the answer to a form. Sending the form again repeats what it "
                      "did, such as an order or a payment."),
          .keep = _("Cancel"),
          .go = _("Send Again")},
      [this](bool send) {
        GObjectPtr<WebKitPolicyDecision> held = std::move(held_resend_);
        resend_question_.reset();
        if (send) {
          webkit_policy_decision_use(held.get());
        } else {
          webkit_policy_decision_ignore(held.get());
        }
      });
}

PageRecovery::Failure PageRecovery::classify(const GError* error) const {
  if (error->domain == G_TLS_ERROR) return Failure::NotSafe;
  if (!g_network_monitor_get_network_available(monitor_)) return Failure::Offline;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Failure::TimedOut;
  return Failure::Unreachable;
}

bool PageRecovery::retries_automatically() const {
  if (unavailable_) return true;
  return !failed_uri_.empty() && !failed_form_ && failure_ != Failure::NotSafe &&
         failure_ != Failure::Crashed;
}

void PageRecovery::show_failure(Failure failure, std::string uri) {
  background_retry_ = false;
  unavailable_ = false;
  failure_ = failure;
  failed_uri_ = std::move(uri);
  view_loading_ = true;
  const std::string page =
      failure_page(words_for(static_cast<int>(failure)), failed_uri_, retries_automatically());
  // No base address: the view is an opaque document, not one of the
  // service's, so the page bridge grants it nothing.
  webkit_web_view_load_alternate_html(view_, page.c_str(), failed_uri_.c_str(), nullptr);
}

gboolean PageRecovery::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                      GError* error, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (is_not_a_failure(error) || uri == nullptr || !is_web_address(uri)) return FALSE;
  const Failure failure = self->classify(error);
  // A form that got no answer waits for the user: it may have arrived.
  self->failed_form_ = self->form_uri_ == uri;
  self->show_failure(failure, uri);
  const RequestMethod method = self->failed_form_ ? RequestMethod::Form : RequestMethod::Get;
  if (failure == Failure::NotSafe ||
      repeat_for(method, PageTrouble::LoadFailed, AskedBy::Recovery) != Repeat::Resend) {
    self->cancel_timer();
  } else {
    self->schedule(Pending::Retry, static_cast<guint>(self->backoff_.next().count() * 1000));
  }
  return TRUE;
}

gboolean PageRecovery::on_tls_errors(WebKitWebView*, const char* uri, GTlsCertificate*,
                                     GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  self->cancel_timer();
  self->failed_form_ = uri != nullptr && self->form_uri_ == uri;
  self->show_failure(Failure::NotSafe, uri != nullptr ? uri : "");
  return TRUE;
}

guint PageRecovery::main_status() const {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response =
      resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  return response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
}

void PageRecovery::page_committed() {
  const guint status = main_status();
  const char* uri = webkit_web_view_get_uri(view_);
  failed_uri_.clear();
  failed_form_ = false;
  background_retry_ = false;
  shown_method_ = std::exchange(answer_method_, RequestMethod::Get);
  shown_uri_ = uri != nullptr ? uri : "";
  if (uri != nullptr && is_web_address(uri) && is_unavailable_status(status) &&
      repeat_for(shown_method_, PageTrouble::Unavailable, AskedBy::Recovery) == Repeat::Resend) {
    // Keep what the service sent (it may explain a maintenance) and try
    // again behind it.
    unavailable_ = true;
    schedule(Pending::Retry, static_cast<guint>(backoff_.next().count() * 1000));
    return;
  }
  unavailable_ = false;
  backoff_.reset();
  if (pending_ == Pending::Retry) cancel_timer();
}

void PageRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A reload of ours has passed the policy by now, and what it answers
    // is decided afresh.
    self->recovery_reload_.reset();
    self->answer_method_ = RequestMethod::Get;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The failure view has no answer from a server (status 0); a page that
  // replaced it before it committed has one.
  const bool view = std::exchange(self->view_loading_, false);
  if (view && self->main_status() == 0) return;
  self->page_committed();
}

gboolean PageRecovery::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Which address a form was sent to, so that a failure to load it is
    // known as a form's.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) return FALSE;
    const char* method = webkit_uri_request_get_http_method(request);
    if (request_method(method != nullptr ? method : "") == RequestMethod::Form) {
      self->form_uri_ = uri;
    } else if (self->form_uri_ == uri) {
      self->form_uri_.clear();
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  // How the answer about to be shown was asked for (after any redirect).
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const char* method = request != nullptr ? webkit_uri_request_get_http_method(request) : nullptr;
  self->answer_method_ = request_method(method != nullptr ? method : "");
  if (!self->background_retry_) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (!is_unavailable_status(webkit_uri_response_get_status_code(response))) return FALSE;
  // Still unavailable: drop this answer, the page on screen stays.
  self->background_retry_ = false;
  webkit_policy_decision_ignore(decision);
  self->schedule(Pending::Retry, static_cast<guint>(self->backoff_.next().count() * 1000));
  return TRUE;
}

void PageRecovery::on_web_process_terminated(WebKitWebView*,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->background_retry_ = false;
  self->view_loading_ = false;
  const CrashResponse response = self->crashes_.on_crash(CrashBudget::Clock::now());
  if (response.give_up) {
    self->cancel_timer();
    std::string uri = self->failed_uri_;
    if (uri.empty()) {
      const char* current = webkit_web_view_get_uri(self->view_);
      uri = current != nullptr ? current : "";
      self->failed_form_ = false;  // "Try again" loads the address
    }
    self->show_failure(Failure::Crashed, std::move(uri));
    return;
  }
  if (response.delay.count() == 0) {
    self->cancel_timer();
    self->reload_after_crash();
  } else {
    self->schedule(Pending::CrashReload, static_cast<guint>(response.delay.count()));
  }
}

void PageRecovery::reload_after_crash() {
  if (!failed_uri_.empty()) {
    // The failure view was on screen: show it again, with its retries.
    show_failure(failure_, failed_uri_);
    if (retries_automatically())
      schedule(Pending::Retry, static_cast<guint>(backoff_.next().count() * 1000));
    return;
  }
  recovery_reload(PageTrouble::Crashed);
}

void PageRecovery::recovery_reload(PageTrouble trouble) {
  switch (repeat_for(shown_method_, trouble, AskedBy::Recovery)) {
    case Repeat::Resend:
      recovery_reload_ = trouble;
      webkit_web_view_reload(view_);
      break;
    case Repeat::LoadAddress:
      load_address(shown_uri_);
      break;
    case Repeat::AskFirst:
    case Repeat::Keep:
      background_retry_ = false;
      break;
  }
}

void PageRecovery::load_address(const std::string& uri) {
  if (!uri.empty()) webkit_web_view_load_uri(view_, uri.c_str());
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  // The network came back or changed: worth a try now rather than at the
  // end of the back-off. A load under way is left to finish.
  if (!available || self->pending_ != Pending::Retry || !self->retries_automatically()) return;
  if (webkit_web_view_is_loading(self->view_)) return;
  self->cancel_timer();
  self->retry();
}

void PageRecovery::schedule(Pending what, guint delay_ms) {
  cancel_timer();
  pending_ = what;
  timer_ = g_timeout_add(delay_ms, on_timer, this);
}

void PageRecovery::cancel_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  pending_ = Pending::None;
}

gboolean PageRecovery::on_timer(gpointer data) {
  auto* self = static_cast<PageRecovery*>(data);
  const Pending what = self->pending_;
  self->timer_ = 0;
  self->pending_ = Pending::None;
  if (what == Pending::CrashReload) {
    self->reload_after_crash();
  } else if (what == Pending::LoadAddress) {
    self->load_address(std::exchange(self->pending_uri_, {}));
  } else if (what == Pending::Retry) {
    self->retry();
  }
  return G_SOURCE_REMOVE;
}

void PageRecovery::retry() {
  if (!failed_uri_.empty()) {
    // The view stays until the page commits or fails again.
    webkit_web_view_load_uri(view_, failed_uri_.c_str());
  } else if (unavailable_) {
    background_retry_ = true;
    recovery_reload(PageTrouble::Unavailable);
  }
}

}  // namespace velmaris::shell::gtk
