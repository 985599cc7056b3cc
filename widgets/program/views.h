// The two widgets' views: the space widget's four layouts, the my-spaces list,
// and the drawing of a laid-out widget onto a cairo surface.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "widgets/kit/palette.h"
#include "widgets/kit/state.h"
#include "widgets/program/layout.h"
#include "widgets/program/paint.h"

namespace tbw {

// The margin that the desktop keeps between a widget's edge and its content.
inline constexpr double kContentMargin = 16;

// The laid-out view of a space widget, its root as large as the widget.
Node SpaceWidgetView(const SpaceWidgetFace& face, WidgetSize size, WidgetLook look, bool dark);
Node MySpacesWidgetView(const std::vector<SpaceWidgetFace>& faces, WidgetSize size,
                        const SpaceWidgetText& text, WidgetLook look, bool dark);

// The symbol that the held layout shows for a face.
Symbol HeldSymbol(const SpaceWidgetFace& face);

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
// Draws a laid-out view on its background at `scale` pixels a point; the
// accented look tints the accentable layer, which is drawn apart.
Surface RenderView(const Node& root, Extent size, double scale, const Drawing& d);

}  // namespace tbw
