#include "shell/gtk/languages_gtk.h"

#include <string>
#include <vector>

#include "shell/languages.h"

namespace velmaris::shell::gtk {

void use_desktop_languages(WebKitWebContext* context) {
  const std::vector<std::string> tags = preferred_languages(g_get_language_names());
  std::vector<const char*> list;
  for (const std::string& tag : tags) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace velmaris::shell::gtk
