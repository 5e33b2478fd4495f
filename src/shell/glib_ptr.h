// Owning pointers for the GLib objects the shell holds beyond one scope:
// one owner, released on scope exit. Within a scope g_autoptr serves as well.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace velmaris::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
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

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// The message of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback = "unknown error") {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace velmaris::shell
