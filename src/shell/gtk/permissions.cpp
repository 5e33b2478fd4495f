#include "shell/gtk/permissions.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/user_script.h"
#include "shell/i18n.h"

namespace velmaris::embedded {
extern const std::string_view notification_permission_js;
extern const std::string_view delegated_feature_js;
}  // namespace velmaris::embedded

namespace velmaris::shell::gtk {

namespace {

constexpr const char* kParentKey = "velmaris-permission-parent";
// The script world in which the page's frames are looked at.
constexpr const char* kFrameCheckWorld = "velmaris-permissions";
constexpr const char* kMayAskKey = "velmaris-permission-may-ask";

// The question for what a page asks to do, "%s" being the site.
const char* question(PermissionKind what) {
  switch (what) {
    case PermissionKind::Location:
      return _("Allow %s to know your location?");
    case PermissionKind::Camera:
      return _("Allow %s to use your camera?");
    case PermissionKind::Microphone:
      return _("Allow %s to use your microphone?");
    case PermissionKind::CameraAndMicrophone:
      return _("Allow %s to use your camera and microphone?");
    case PermissionKind::ScreenSharing:
      return _("Allow %s to share your screen?");
  }
  return "";
}

bool same_origin(WebKitSecurityOrigin* a, WebKitSecurityOrigin* b) {
  const char* pa = webkit_security_origin_get_protocol(a);
  const char* pb = webkit_security_origin_get_protocol(b);
  const char* ha = webkit_security_origin_get_host(a);
  const char* hb = webkit_security_origin_get_host(b);
  return pa != nullptr && pb != nullptr && ha != nullptr && hb != nullptr &&
         std::strcmp(pa, pb) == 0 && g_ascii_strcasecmp(ha, hb) == 0 &&
         webkit_security_origin_get_port(a) == webkit_security_origin_get_port(b);
}

}  // namespace

struct Permissions::Pending {
  Permissions* owner;
  PermissionKind what;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitPermissionRequest> request;
};

struct Permissions::Prompt {
  Permissions* owner;
  PermissionKind what;
  std::vector<GObjectPtr<WebKitPermissionRequest>> requests;

  // Answers every request waiting for this prompt.
  void answer(bool allowed) {
    for (const auto& r : std::exchange(requests, {}))
      allowed ? webkit_permission_request_allow(r.get()) : webkit_permission_request_deny(r.get());
  }
};

Permissions::Permissions(const std::string& service_origin)
    : service_(adopt(webkit_security_origin_new_for_uri(service_origin.c_str()))) {}

Permissions::~Permissions() {
  for (auto& [what, prompt] : prompts_) prompt->owner = nullptr;
}

void Permissions::grant_notifications(WebKitWebContext* context) const {
  // The service's pages may ask again at any time; on_request and on_query
  // give them the same answer.
  const GListPtr allowed(g_list_prepend(nullptr, service_.get()));
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

void Permissions::attach(WebKitWebView* view, GtkWindow* parent, bool may_ask) {
  g_object_set_data(G_OBJECT(view), kParentKey, parent);
  g_object_set_data(G_OBJECT(view), kMayAskKey, GINT_TO_POINTER(may_ask ? 1 : 0));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_request), this);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query), this);
  // The notification permission, granted up front, is the answer to asking
  // for it on the service's pages at any time, a click or not.
  const char* protocol = webkit_security_origin_get_protocol(service_.get());
  const char* host = webkit_security_origin_get_host(service_.get());
  if (may_ask && protocol != nullptr && host != nullptr) {
    add_document_start_script_for(webkit_web_view_get_user_content_manager(view),
                                  std::string(embedded::notification_permission_js),
                                  std::string(protocol) + "://" + host + "/*");
  }
}

gboolean Permissions::on_query(WebKitWebView* view, WebKitPermissionStateQuery* query,
                               gpointer data) {
  // What navigator.permissions.query() and Notification.requestPermission()
  // see: the same table as the requests.
  auto* self = static_cast<Permissions*>(data);
  const std::string name = webkit_permission_state_query_get_name(query);
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  const bool service = g_object_get_data(G_OBJECT(view), kMayAskKey) != nullptr &&
                       origin != nullptr && same_origin(origin, self->service_.get()) &&
                       self->from_service(view);
  WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
  if (service && name == "notifications") {
    state = WEBKIT_PERMISSION_STATE_GRANTED;
  } else if (service) {
    const std::optional<PermissionKind> what =
        name == "geolocation"  ? std::optional(PermissionKind::Location)
        : name == "camera"     ? std::optional(PermissionKind::Camera)
        : name == "microphone" ? std::optional(PermissionKind::Microphone)
                               : std::nullopt;
    if (what) {
      auto answer = self->answers_.find(*what);
      state = answer == self->answers_.end() ? WEBKIT_PERMISSION_STATE_PROMPT
              : answer->second               ? WEBKIT_PERMISSION_STATE_GRANTED
                                             : WEBKIT_PERMISSION_STATE_DENIED;
    }
  }
  webkit_permission_state_query_finish(query, state);
  return TRUE;
}

std::vector<const char*> Permissions::policy_features(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {"geolocation"};
  std::vector<const char*> features;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {"display-capture"};
    if (webkit_user_media_permission_is_for_video_device(media)) features.push_back("camera");
    if (webkit_user_media_permission_is_for_audio_device(media)) features.push_back("microphone");
  }
  return features;
}

std::optional<PermissionKind> Permissions::asked_for(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Location;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media))
      return PermissionKind::ScreenSharing;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    if (video) return PermissionKind::Camera;
    if (audio) return PermissionKind::Microphone;
  }
  return std::nullopt;
}

bool Permissions::from_service(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const SecurityOriginPtr page = adopt(webkit_security_origin_new_for_uri(uri));
  return same_origin(page.get(), service_.get());
}

gboolean Permissions::on_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                 gpointer data) {
  auto* self = static_cast<Permissions*>(data);
  const bool may_ask =
      g_object_get_data(G_OBJECT(view), kMayAskKey) != nullptr && self->from_service(view);
  if (may_ask && WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    // Granted up front; a page may still ask, and gets the same answer.
    webkit_permission_request_allow(request);
    return TRUE;
  }
  const std::optional<PermissionKind> what =
      may_ask ? asked_for(request) : std::optional<PermissionKind>();
  if (!what) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The engine does not say which frame asked: a frame of another site that
  // the page delegated the feature to (<iframe allow="geolocation">) asks
  // in the page's name. While the page holds such a frame, its requests are
  // refused, and neither the service's name nor an answer the user gave it
  // is lent to the frame.
  // (The engine passes plain values only: the names go as one string.)
  std::string features;
  for (const char* feature : policy_features(request)) features += std::string(" ") + feature;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "features", g_variant_new_string(features.c_str()));
  auto* pending = new Pending{self, *what, retain(view), retain(request)};
  webkit_web_view_call_async_javascript_function(
      view, embedded::delegated_feature_js.data(),
      static_cast<gssize>(embedded::delegated_feature_js.size()), g_variant_builder_end(&args),
      kFrameCheckWorld, nullptr, nullptr, on_frames_checked, pending);
  return TRUE;
}

void Permissions::on_frames_checked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GObjectPtr<JSCValue> delegated(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error));
  const GErrorPtr failed(error);
  WebKitPermissionRequest* request = pending->request.get();
  // No answer (the page went away meanwhile): refused, as with such a frame.
  if (failed || !delegated || jsc_value_to_boolean(delegated.get())) {
    webkit_permission_request_deny(request);
    return;
  }
  Permissions* self = pending->owner;
  if (auto answer = self->answers_.find(pending->what); answer != self->answers_.end()) {
    answer->second ? webkit_permission_request_allow(request)
                   : webkit_permission_request_deny(request);
    return;
  }
  self->ask(static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(pending->view.get()), kParentKey)),
            pending->what, request);
}

void Permissions::ask(GtkWindow* parent, PermissionKind what, WebKitPermissionRequest* request) {
  if (auto open = prompts_.find(what); open != prompts_.end()) {
    open->second->requests.push_back(retain(request));  // answered with the dialog already shown
    return;
  }
  const char* host = webkit_security_origin_get_host(service_.get());
  auto* prompt = new Prompt{this, what, {}};
  prompt->requests.push_back(retain(request));
  prompts_[what] = prompt;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const std::string text = i18n::fill(question(what), {host != nullptr ? host : _("this site")});
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           _("The answer holds until the app quits."));
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Deny"), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("Allow"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(GTK_WINDOW(dialog), _("Permission Request"));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), prompt);
  // Closed without an answer (or with its window): the requests are denied.
  g_object_weak_ref(
      G_OBJECT(dialog),
      [](gpointer p, GObject*) {
        auto* prompt = static_cast<Prompt*>(p);
        if (prompt->owner != nullptr) prompt->owner->prompts_.erase(prompt->what);
        prompt->answer(false);
        delete prompt;
      },
      prompt);
  gtk_window_present(GTK_WINDOW(dialog));
}

void Permissions::on_response(GtkDialog* dialog, int response, gpointer data) {
  auto* prompt = static_cast<Prompt*>(data);
  const bool allowed = response == GTK_RESPONSE_ACCEPT;
  if (prompt->owner != nullptr && response != GTK_RESPONSE_DELETE_EVENT)
    prompt->owner->answers_[prompt->what] = allowed;
  prompt->answer(allowed);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace velmaris::shell::gtk
