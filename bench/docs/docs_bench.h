// Portal documents of the sizes the portal client admits, for the decode benchmarks.
#pragma once

#include <cstddef>
#include <string>

namespace tb::spaces::bench {

// A dashboard of about `bytes` bytes, or of `panels` panels, cycling through
// every panel kind.
std::string MixedDashboard(std::size_t bytes, std::size_t panels = 0);
// A space whose headline carries `points` points.
std::string SpaceWithPoints(std::size_t points);
// A trend of `series` series of `points` points each, in descending time order.
std::string ReversedTrend(std::size_t series, std::size_t points);

}  // namespace tb::spaces::bench
