#include "shell/gtk/spelling.h"

#include <string>
#include <vector>

#include "shell/spelling.h"

namespace velmaris::shell::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  const std::vector<std::string> languages = spelling_languages(g_get_language_names());
  std::vector<const char*> list;
  for (const std::string& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace velmaris::shell::gtk
