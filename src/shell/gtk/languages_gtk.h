// The desktop's languages for the web engine: what pages are asked for
// (Accept-Language) and what they see (navigator.languages).
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Gives every web view of `context` the user's languages, most wanted
// first, from the locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
void use_desktop_languages(WebKitWebContext* context);

}  // namespace velmaris::shell::gtk
