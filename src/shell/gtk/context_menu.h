// The web view's context menu without the items that can do nothing here:
// the application never opens a second window.
#pragma once

#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Removes, from every context menu `view` shows, the items that open a
// link, image, frame, video or audio in a new window, and the separators
// left doubled or at an end. Copying, editing, spelling suggestions and
// downloading (which the download handler takes) stay.
void install_context_menu_filter(WebKitWebView* view);

}  // namespace velmaris::shell::gtk
