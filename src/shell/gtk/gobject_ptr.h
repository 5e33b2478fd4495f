// Holders for the engine's reference-counted boxed types, in the idiom of
// shell/glib_ptr.h: one owner, released when it goes; adopt() and retain()
// as for GObjects.
#pragma once

#include <webkit/webkit.h>

#include <memory>

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

using SecurityOriginPtr =
    std::unique_ptr<WebKitSecurityOrigin, ReleaseWith<webkit_security_origin_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<webkit_user_script_unref>>;
using ScriptDialogPtr =
    std::unique_ptr<WebKitScriptDialog, ReleaseWith<webkit_script_dialog_unref>>;
using ScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, ReleaseWith<webkit_script_message_reply_unref>>;

// Beside the GLib ones, which these would otherwise hide.
using shell::adopt;
using shell::retain;
inline SecurityOriginPtr adopt(WebKitSecurityOrigin* origin) { return SecurityOriginPtr(origin); }
inline UserScriptPtr adopt(WebKitUserScript* script) { return UserScriptPtr(script); }
inline ScriptDialogPtr retain(WebKitScriptDialog* dialog) {
  return ScriptDialogPtr(webkit_script_dialog_ref(dialog));
}
inline ScriptMessageReplyPtr retain(WebKitScriptMessageReply* reply) {
  return ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply));
}

}  // namespace velmaris::shell::gtk
