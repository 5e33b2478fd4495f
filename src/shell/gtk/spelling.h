// Spell checking in editable fields, in the user's languages.
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Turns spell checking on for every web view of `context` in the languages
// of the user's locale. The web view's context menu then offers the
// suggestions.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace velmaris::shell::gtk
