// Owning pointers for the GLib objects the facilities hold beyond one scope.
// Within a scope g_autoptr serves as well.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velmaris::shell::facilities {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback = "unknown error") {
  return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

}  // namespace velmaris::shell::facilities
