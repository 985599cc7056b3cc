// A GTK theme's style sheet, found and loaded as GTK loads the theme it
// styles with, for reading what the theme paints.
#pragma once

#include <optional>
#include <string>

typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GResource GResource;

namespace tb::gtk {

// Where GTK finds a sheet of its own or a file.
struct SheetPlace {
  std::string path;
  bool resource = false;  // among GTK's built-in themes, in its resources

  bool operator==(const SheetPlace&) const = default;
};

// Where GTK finds the sheet of the theme `name` in its `variant` ("dark";
// empty for the plain one): among its built-in themes, else in the first of
// the folders where it looks for themes, in its order; none where it finds
// none.
std::optional<SheetPlace> FindThemeSheet(const std::string& name, const std::string& variant = "");

// A theme's style sheet, loaded as GTK loads the theme named: a variant the
// theme lacks is its plain sheet, and a theme GTK cannot find is GTK's
// default. Kept only while it is read: GTK keeps every theme it loads by its
// name for good. On the UI thread.
class ThemeSheet {
 public:
  ThemeSheet(const std::string& name, const std::string& variant);
  ~ThemeSheet();
  ThemeSheet(const ThemeSheet&) = delete;
  ThemeSheet& operator=(const ThemeSheet&) = delete;

  GtkCssProvider* Provider() const { return provider_; }

 private:
  GtkCssProvider* provider_ = nullptr;
  // The bundle beside the sheet, which its sheet may import from, while
  // it is read.
  GResource* bundle_ = nullptr;
};

}  // namespace tb::gtk
