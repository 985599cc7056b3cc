// The decoders' two failures reach callers as the portal client's error codes.
#include <gtest/gtest.h>

#include <string>

#include "internal/spaces/dashboard.h"
#include "internal/spaces/portal.h"
#include "internal/spaces/space.h"
#include "internal/spaces/trend.h"

namespace tb::spaces {
namespace {

// Feeds literal bodies through DecodeBody as if a fetch had succeeded, and reduces each outcome to
// a short string: "ok", or the code of the resulting error. Each refusal must also be a
// PortalError with status 200, since the body did arrive and only its content was refused.
template <class Decode>
std::string Code(std::string body, Decode decode) {
  auto doc = DecodeBody(Result<std::string>(std::move(body)), decode, kDocumentTooNew);
  if (doc) return "ok";
  const PortalError* pe = AsPortalError(doc.error());
  EXPECT_TRUE(pe);
  // EXPECT_TRUE records a failure but carries on, so a null pointer must be kept from the read
  // below.
  if (pe) {
    EXPECT_EQ(pe->status, 200);
  }
  return CodeOf(doc.error());
}

TEST(DocumentErrors, RefusalsBecomeUnreadableOrTooNew) {
  auto space = [](std::string_view b) { return DecodeSpace(b); };
  auto dashboard = [](std::string_view b) { return DecodeDashboard(b); };
  auto trend = [](std::string_view b) { return DecodeTrend(b); };
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.space","slug":"a","name":"A"})", space), "ok");
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.space","version":2,"slug":"a","name":"A"})", space),
            "too_new");
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.space","slug":"a","name":""})", space), "unreadable");
  EXPECT_EQ(Code("<html>", space), "unreadable");
  // A fractional version counts as too new, not as malformed.
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.native.dashboard","version":1.5})", dashboard), "too_new");
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.space","id":"a","title":"A"})", dashboard), "unreadable");
  // For a trend, the schema alone is enough.
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.native.trend"})", trend), "ok");
  EXPECT_EQ(Code(R"({"schema":"tarnbrook.native.trend","version":3})", trend), "too_new");
  // Well-formed JSON, but the root is an array.
  EXPECT_EQ(Code("[]", trend), "unreadable");
}

}  // namespace
}  // namespace tb::spaces
