#include "shell/gtk/user_script.h"

#include "shell/gtk/gobject_ptr.h"

namespace velmaris::shell::gtk {

void add_document_start_script(WebKitUserContentManager* ucm, const std::string& source,
                               const char* world) {
  UserScriptPtr script(
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

void add_document_start_script_for(WebKitUserContentManager* ucm, const std::string& source,
                                   const std::string& pattern) {
  const char* const allow[] = {pattern.c_str(), nullptr};
  UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
                                              nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace velmaris::shell::gtk
