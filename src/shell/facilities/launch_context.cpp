#include "shell/facilities/launch_context.h"

#include <gio/gdesktopappinfo.h>

#include <string>
#include <utility>

// A launch context that stands for the display's own for one launch: it
// forwards the display's part (the display name, the id, a failed launch)
// and asks the display for the id once.
struct VelmarisLaunchContext {
  GAppLaunchContext parent;
  GAppLaunchContext* display;  // owned reference, or null
  gchar* id;                   // asked once; owned
  gboolean asked;
};
struct VelmarisLaunchContextClass {
  GAppLaunchContextClass parent_class;
};

G_DEFINE_TYPE(VelmarisLaunchContext, velmaris_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

#define VELMARIS_LAUNCH_CONTEXT(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), velmaris_launch_context_get_type(), VelmarisLaunchContext))

static char* velmaris_launch_context_get_display(GAppLaunchContext* context, GAppInfo* info,
                                                 GList* files) {
  auto* self = VELMARIS_LAUNCH_CONTEXT(context);
  return self->display != nullptr ? g_app_launch_context_get_display(self->display, info, files)
                                  : nullptr;
}

static char* velmaris_launch_context_get_startup_notify_id(GAppLaunchContext* context,
                                                           GAppInfo* info, GList* files) {
  auto* self = VELMARIS_LAUNCH_CONTEXT(context);
  if (!self->asked && self->display != nullptr) {
    self->asked = TRUE;
    self->id = g_app_launch_context_get_startup_notify_id(self->display, info, files);
  }
  return g_strdup(self->id);
}

static void velmaris_launch_context_launch_failed(GAppLaunchContext* context,
                                                  const char* startup_notify_id) {
  auto* self = VELMARIS_LAUNCH_CONTEXT(context);
  if (self->display != nullptr)
    g_app_launch_context_launch_failed(self->display, startup_notify_id);
}

static void velmaris_launch_context_finalize(GObject* object) {
  auto* self = VELMARIS_LAUNCH_CONTEXT(object);
  g_clear_object(&self->display);
  g_clear_pointer(&self->id, g_free);
  G_OBJECT_CLASS(velmaris_launch_context_parent_class)->finalize(object);
}

static void velmaris_launch_context_class_init(VelmarisLaunchContextClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = velmaris_launch_context_finalize;
  auto* launch = G_APP_LAUNCH_CONTEXT_CLASS(klass);
  launch->get_display = velmaris_launch_context_get_display;
  launch->get_startup_notify_id = velmaris_launch_context_get_startup_notify_id;
  launch->launch_failed = velmaris_launch_context_launch_failed;
}

static void velmaris_launch_context_init(VelmarisLaunchContext*) {}

namespace velmaris::shell::facilities {

GObjectPtr<GAppLaunchContext> make_launch_context(GObjectPtr<GAppLaunchContext> display,
                                                  const std::vector<EnvironmentChange>& changes) {
  auto* self = VELMARIS_LAUNCH_CONTEXT(g_object_new(velmaris_launch_context_get_type(), nullptr));
  self->display = display.release();
  GObjectPtr<GAppLaunchContext> context(G_APP_LAUNCH_CONTEXT(self));
  for (const EnvironmentChange& change : changes) {
    if (change.value) {
      g_app_launch_context_setenv(context.get(), change.name.c_str(), change.value->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), change.name.c_str());
    }
  }
  return context;
}

std::string launch_id(GAppLaunchContext* context, GAppInfo* info) {
  GCharPtr id(g_app_launch_context_get_startup_notify_id(context, info, nullptr));
  return id ? std::string(id.get()) : std::string();
}

std::string prepare_launch(GAppLaunchContext* context, GAppInfo* info, GList* files) {
  if (!G_IS_DESKTOP_APP_INFO(info) ||
      !g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "StartupNotify")) {
    return {};
  }
  GCharPtr id(g_app_launch_context_get_startup_notify_id(context, info, files));
  if (!id || id.get()[0] == '\0') return {};
  g_app_launch_context_setenv(context, "XDG_ACTIVATION_TOKEN", id.get());
  return id.get();
}

}  // namespace velmaris::shell::facilities
