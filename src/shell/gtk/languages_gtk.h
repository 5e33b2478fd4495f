// The desktop's languages for the web engine: what pages are asked for
// (Accept-Language), what they see (navigator.languages) and what fields
// are spell-checked in.
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Gives every web view of `context` the user's languages, most wanted
// first, from the locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), and
// turns spell checking on in them; the web view's context menu then offers
// the suggestions.
void use_desktop_languages(WebKitWebContext* context);

}  // namespace velmaris::shell::gtk
