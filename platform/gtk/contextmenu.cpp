#include "platform/gtk/contextmenu.h"

#include <webkit2/webkit2.h>

#include <vector>

namespace tb::gtk {
namespace {

// An allow-list, not a deny-list: an item a later WebKit adds stays out
// until someone decides it fits.
bool Fits(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return !KeepWindowItems(menu);
}

}  // namespace

bool KeepWindowItems(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  // A separator stays only once a kept item follows it.
  WebKitContextMenuItem* gap = nullptr;
  bool any = false;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (any && gap == nullptr) {
        gap = item;
      } else {
        dropped.push_back(item);
      }
    } else if (Fits(webkit_context_menu_item_get_stock_action(item))) {
      gap = nullptr;
      any = true;
    } else {
      dropped.push_back(item);
    }
  }
  if (gap != nullptr) dropped.push_back(gap);
  // Removed after the walk: removing changes the list walked.
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  return any;
}

void FilterContextMenus(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
}

}  // namespace tb::gtk
