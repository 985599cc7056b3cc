/*
 * Compares whole link strings, first for plain keys with and without `connect`, then for keys
 * holding characters that have a meaning in a link.
 */
#include "widgets/kit/link.h"

#include <gtest/gtest.h>

namespace tbw {
namespace {

TEST(WidgetLink, CarriesTheKeyAsItsQuery) {
  SpaceKey key{"p1", "h", "s"};
  EXPECT_EQ(SpaceWidgetLink::url(key, false),
            "tarnbrook://widget-space?profile=p1&url=https://h/s");
  EXPECT_EQ(SpaceWidgetLink::url(key, true),
            "tarnbrook://widget-space?profile=p1&url=https://h/s&connect=1");
  EXPECT_EQ(SpaceWidgetLink::url(std::nullopt, false), "tarnbrook://widget-space");
  EXPECT_EQ(SpaceWidgetLink::url(std::nullopt, true), "tarnbrook://widget-space");
}

TEST(WidgetLink, FolderTextCannotAddQueryItemsOrEndTheLink) {
  struct Case {
    SpaceKey key;
    const char* want;
  } cases[] = {
      {{"p1&connect=1", "portal.example:8443", "a b"},
       "tarnbrook://widget-space?profile=p1%26connect%3D1&url=https://portal.example:8443/a%20b"},
      {{"p#1", "h?x=1", "s+t%2F"},
       "tarnbrook://widget-space?profile=p%231&url=https://h%3Fx%3D1/s%2Bt%252F"},
      {{"user@x", "h", "zo\u00EB\n"},
       "tarnbrook://widget-space?profile=user@x&url=https://h/zo%C3%AB%0A"},
      {{"A-Z.a_z~09", "h", "s"}, "tarnbrook://widget-space?profile=A-Z.a_z~09&url=https://h/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpaceWidgetLink::url(c.key, false), c.want) << c.key.id();
}

}  // namespace
}  // namespace tbw
