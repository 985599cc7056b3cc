/*
 * Tests what callers of Error and Result rely on: the text that wrapping builds, fixed values
 * matched by identity, payloads found down the chain, and a failure carried in place of a value.
 */
#include "base/errors/errors.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

const Error kGone = Error::Fixed("gone");

TEST(Error, WrapReadsWhatThenCauseAndKeepsIdentity) {
  Error wrapped = Error::Wrap("read the file", Error::Wrap("open", kGone));
  EXPECT_EQ(wrapped.Text(), "read the file: open: gone");
  EXPECT_TRUE(wrapped.Is(kGone));
  ASSERT_TRUE(wrapped.Cause().has_value());
  EXPECT_EQ(wrapped.Cause()->Text(), "open: gone");
  EXPECT_EQ(fmt::format("x: {}", wrapped), "x: read the file: open: gone");
}

TEST(Error, SameTextIsNotTheSameFixedValue) {
  EXPECT_FALSE(Error("gone").Is(kGone));
  // Each call of Fixed makes a new node, whose address is the identity.
  EXPECT_FALSE(Error::Fixed("gone").Is(kGone));
  // A target without an identity matches nothing, so Is returns before walking the chain.
  EXPECT_FALSE(kGone.Is(Error("gone")));
}

TEST(Error, PayloadIsFoundThroughWraps) {
  struct Status {
    int code;
  };
  // The payload lies one node below the wrap, so finding it takes a step to the cause.
  Error e = Error::Wrap("call", Error::WithPayload("rpc failed", Status{14}));
  ASSERT_NE(e.Payload<Status>(), nullptr);
  EXPECT_EQ(e.Payload<Status>()->code, 14);
  EXPECT_EQ(e.Payload<int>(), nullptr);

  Error caused = Error::WithPayload("portal: unreachable: gone", Status{2}, kGone);
  EXPECT_TRUE(caused.Is(kGone));
  EXPECT_EQ(caused.Cause()->Text(), "gone");
  EXPECT_EQ(caused.Payload<Status>()->code, 2);
}

TEST(Result, CarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Text(), "odd");
}

}  // namespace
}  // namespace tb
