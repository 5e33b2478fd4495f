// Owning pointers for the WebKit types the backend holds, beside the GLib ones.
#pragma once

#include <webkit/webkit.h>

#include <memory>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using GUserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* d) const { webkit_script_dialog_unref(d); }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

}  // namespace velmaris::shell::gtk
