// The main window's right-click menu. WebKit builds a browser's (back,
// forward, reload, open or download a link or an image); the page is a
// desktop program's window, whose menu holds what a GTK window offers: copy
// of a selection, and the usual items of a text field.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace tb::gtk {

// Drops every item a desktop window does not offer, and the separators left
// with nothing on one side; true when anything is left to show.
bool KeepWindowItems(WebKitContextMenu* menu);

// Filters each menu the view builds; one left empty is not shown.
void FilterContextMenus(WebKitWebView* view);

}  // namespace tb::gtk
