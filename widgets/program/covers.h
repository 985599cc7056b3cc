// The covers drawn: the emblem glass, the plain dial, the four instruments and
// the large widget's trace chart, each a layout node holding cairo canvases.
#pragma once

#include <vector>

#include "widgets/kit/cover.h"
#include "widgets/kit/palette.h"
#include "widgets/program/layout.h"

namespace tbw {

struct StillGlass {
  double level = SightGlass::Level::kEmpty;  // y of the liquid surface
  std::vector<int> lit;
  Drawing d;
  bool flange = true;
  double zoom = 1;  // about the centre; the plain dial fills its frame with the window

  // Flange, light (window centre) and dark (window edge) colours.
  struct Colors {
    Color flange, light, dark;
  };
  Colors colors() const;
  Node node() const;
};

Node PlainDial(const SightReading& reading, const Drawing& d);
Node CoverInstrument(const SpaceCover& cover, bool named, const Drawing& d);
Node SpaceCoverView(const SpaceCover& cover, bool large, bool remembered, const Drawing& d);
Node TraceChart(const SpaceCover::Trace& trace, bool grey, const Drawing& d);

}  // namespace tbw
