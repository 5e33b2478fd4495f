// Owning pointers for GObjects and the other GLib/WebKit types the backend
// holds: one owner, released on scope exit.
#pragma once

#include <glib-object.h>
#include <webkit/webkit.h>

#include <memory>

namespace velmaris::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using GUserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

}  // namespace velmaris::shell::gtk
