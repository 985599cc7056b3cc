// The program link that a tap on a widget opens.
#pragma once

#include <optional>
#include <string>

#include "widgets/kit/records.h"

namespace tbw {

struct SpaceWidgetLink {
  // tarnbrook://widget-space, with the key's profile and space address (and
  // connect=1 when asked) as its query. The values come from the folder, so
  // every byte outside the unreserved set and ":" "/" "@" is escaped: no text
  // there can add a query item or end the link.
  static std::string url(const std::optional<SpaceKey>& key, bool connect);
};

}  // namespace tbw
