// The desktop's languages for the web engine: what pages are asked for
// (Accept-Language), what they see (navigator.languages) and what fields
// are spell-checked in.
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Gives every web view of `context` the user's languages, most wanted
// first, from the locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
void use_desktop_languages(WebKitWebContext* context);

// Turns spell checking on in the same languages; the web view's context
// menu then offers the suggestions. Loads the dictionaries at once, on this
// thread.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace velmaris::shell::gtk
