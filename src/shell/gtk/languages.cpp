#include "shell/gtk/languages.h"

#include <string>
#include <vector>

#include "shell/languages.h"
#include "shell/spelling.h"

namespace velmaris::shell::gtk {

namespace {

// `strings` as the null-terminated array that the engine takes; it points
// into `strings`.
std::vector<const char*> string_array(const std::vector<std::string>& strings) {
  std::vector<const char*> out;
  for (const std::string& s : strings) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void use_desktop_languages(WebKitWebContext* context) {
  const char* const* names = g_get_language_names();
  const std::vector<std::string> tags = preferred_languages(names);
  webkit_web_context_set_preferred_languages(context, string_array(tags).data());
}

void enable_spell_checking(WebKitWebContext* context) {
  const std::vector<std::string> spelling = spelling_languages(g_get_language_names());
  webkit_web_context_set_spell_checking_languages(context, string_array(spelling).data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace velmaris::shell::gtk
