// Uploads: a page's <input type="file"> opens the desktop's file chooser.
// Where the desktop offers the file-chooser portal on the session bus, the
// portal's dialog is used; otherwise (no portal, or one without a file
// chooser) GTK's own. The page's choices are kept: one file or several
// (`multiple`), and its `accept` types as the dialog's filter, beside "All
// Files". The chosen local files reach the page; cancelling leaves the input
// as it was.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace velmaris::shell::gtk {

// Answers `view`'s file-chooser requests with dialogs above `window`.
// Connected for the view's life.
void attach_file_chooser(WebKitWebView* view, GtkWindow* window);

}  // namespace velmaris::shell::gtk
