/*
 * Edits each context menu in place just before WebKit shows it: the signal handler filters the
 * menu, submenus first, then tidies the separators left behind. No state is kept between menus.
 */
#include "shell/gtk/context_menu.h"

#include "shell/glib_ptr.h"

namespace velmaris::shell::gtk {

namespace {

bool does_nothing_here(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    // Developer tools are off.
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

void filter(WebKitContextMenu* menu) {
  // Removing an item changes the menu's own list, so the loop walks a shallow copy.
  const GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* l = items.get(); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) filter(sub);
    if (does_nothing_here(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  // No separator first, last or after another.
  bool previous_separator = true;
  // Copied afresh, because the first copy still points to items already removed.
  const GListPtr remaining(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* l = remaining.get(); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    // Separator, Copy, separator, separator, Paste, separator becomes Copy, separator, Paste.
    if (separator && (previous_separator || l->next == nullptr)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_separator = separator;
  }
  // A separator can end the menu once the items after it are gone.
  while (guint n = webkit_context_menu_get_n_items(menu)) {
    // With Copy, separator, separator, the loop above keeps the first separator, since another
    // item follows, and drops the second; the first is then last and goes here. The loop condition
    // keeps n - 1 from wrapping on an empty menu.
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (!webkit_context_menu_item_is_separator(last)) break;
    webkit_context_menu_remove(menu, last);
  }
}

// Returning TRUE stops WebKit from showing the menu; FALSE lets the filtered one appear.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  filter(menu);
  // An empty menu is not shown.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

void install_context_menu_filter(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace velmaris::shell::gtk
