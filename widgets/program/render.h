// One widget drawn at one moment: what the `render` command writes and what
// the desktop host paints.
#pragma once

#include <optional>
#include <string>

#include "widgets/program/layout.h"
#include "widgets/program/timelines.h"
#include "widgets/program/views.h"

namespace tbw {

enum class WidgetKind { kSpace, kMySpaces };

struct WidgetRequest {
  WidgetKind kind = WidgetKind::kSpace;
  WidgetSize size = WidgetSize::kSmall;
  std::optional<std::string> space;  // the configured space's id
  WidgetLook look = WidgetLook::kFullColor;
  bool dark = false;
};

struct Rendered {
  Node root;
  Surface surface{nullptr, cairo_surface_destroy};
};

// The widget's view laid out for the faces of `at`.
Node WidgetView(const WidgetRequest& request, const WidgetData& data, Time at);
Rendered RenderWidget(const WidgetRequest& request, const WidgetData& data, Time at, double scale);
// The dates at which the widget changes, the first being `now`, and when its
// timeline must be made again.
Timeline<Time> WidgetDates(const WidgetRequest& request, const WidgetData& data, Time now);

// Words of the command line and of the host's files.
std::optional<WidgetKind> KindOfWord(const std::string& word);
std::optional<WidgetLook> LookOfWord(const std::string& word);
const char* KindWord(WidgetKind kind);
const char* LookWord(WidgetLook look);
const char* SizeWord(WidgetSize size);

}  // namespace tbw
