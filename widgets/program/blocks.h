// The view blocks that the widget layouts are put together from: each shows one
// part of a face at the size that its layout gives it.
#pragma once

#include <optional>

#include "widgets/kit/palette.h"
#include "widgets/kit/state.h"
#include "widgets/program/layout.h"

namespace tbw {

// The platform's font at a size, regular unless a weight is given.
Font SystemFont(double size, PangoWeight weight = PANGO_WEIGHT_NORMAL);
// A plain text node; line_limit 0 means no limit.
Node Label(std::string text, Font font, Color color, int line_limit = 0, double min_scale = 1);

bool Live(const SpaceWidgetFace& face);

Node HostMark(const SpaceWidgetFace& face, double size, const Drawing& d);
// The tile colour: "#" and six hexadecimal digits, else a grey of 0.35.
Color HostMarkColor(const SpaceWidgetFace& face);
Node StatusLine(const SpaceWidgetFace& face, double size, const Drawing& d, int line_limit = 2);
std::optional<Node> ValueText(const SpaceWidgetFace& face, bool small, double size,
                              const Drawing& d);
std::optional<Node> DetailText(const SpaceWidgetFace& face, double size, const Drawing& d);
Node CoverPart(const SpaceWidgetFace& face, bool large, const Drawing& d);
Node ConnectButton(const SpaceWidgetFace& face, const Drawing& d);
Node FiguresGrid(const SpaceWidgetFace& face, double size, std::optional<double> row_spacing,
                 const Drawing& d);
Node FigureCell(const Figure& figure, bool grey, double size, const Drawing& d);
Node Eyebrow(const std::string& text, double size, const Drawing& d, int line_limit,
             double min_scale = 1);

}  // namespace tbw
