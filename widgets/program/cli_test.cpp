/*
 * Calls Main within the test process and checks its exit codes, its JSON and the PNG it writes.
 * The fixture fills a sample folder with one space and its reading and points XDG_CONFIG_HOME at
 * it, so the commands find known data. Run keeps what each call printed, and Json parses the
 * output of the latest one.
 */
#include "widgets/program/cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "widgets/program/samples.h"

namespace tbw {
namespace {

using samples::SampleFolder;

const SpaceKey kKey{"p1", "portal.example", "tank"};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.State("p1");
    folder_.Keep(kKey, "Tank", {{"supplierName", "Acme"}});
    folder_.Read(kKey, samples::TraceHeadline(), 100, 3600);
    setenv("XDG_CONFIG_HOME", folder_.root().c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed again before other tests run.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  int Run(std::vector<std::string> args) {
    // Main expects the program's name first, so an empty list here means a command line without a
    // command. Both streams are emptied so that one run's output cannot mix with the next.
    args.insert(args.begin(), "tarnbrook-widgets");
    out_.str("");
    err_.str("");
    return Main(args, out_, err_);
  }
  nlohmann::json Json() { return nlohmann::json::parse(out_.str()); }

  SampleFolder folder_;
  std::ostringstream out_, err_;
};

TEST_F(Cli, RenderWritesAPngOfTheWidgetsSizeAndItsLayout) {
  const std::string png = folder_.root() + "/w.png";
  // The dash sends the layout to the output stream while the image goes to a file, so Json sees
  // the layout alone.
  ASSERT_EQ(
      Run({"render", "--kind", "space", "--family", "systemLarge", "--space", kKey.id(), "--at",
           std::to_string(samples::kNow), "--scale", "2", "--out", png, "--dump-layout", "-"}),
      0)
      << err_.str();
  std::ifstream f(png, std::ios::binary);
  std::string head(24, '\0');
  f.read(head.data(), 24);
  EXPECT_EQ(head.substr(1, 3), "PNG");
  // A PNG opens with an 8-byte signature, then the length and type of its header chunk, 4 bytes
  // each. Width therefore starts at byte 16 and height at byte 20, both with the highest byte
  // first.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) |
           (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) |
           static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 728u);
  EXPECT_EQ(be32(20), 764u);
  const auto layout = Json();
  EXPECT_EQ(layout["name"], "spaceWidget");
  EXPECT_EQ(layout["children"][0]["name"], "large");
}

TEST_F(Cli, TimelineEntitiesAndInspectPrintJson) {
  // The full kind identifier is accepted here, and the short word "my-spaces" further down.
  ASSERT_EQ(Run({"timeline", "--kind", "app.tarnbrook.desktop.space", "--at",
                 std::to_string(samples::kNow)}),
            0);
  auto t = Json();
  ASSERT_EQ(t["entries"].size(), 3u);
  EXPECT_EQ(t["entries"][0]["face"]["look"], "live");
  EXPECT_EQ(t["entries"][2]["face"]["hold"], "sessionEnded");
  EXPECT_DOUBLE_EQ(t["reloadAfter"].get<double>(), samples::kNow + 1800);

  ASSERT_EQ(Run({"timeline", "--kind", "my-spaces", "--at", std::to_string(samples::kNow)}), 0);
  EXPECT_EQ(Json()["entries"][0]["faces"].size(), 1u);

  ASSERT_EQ(Run({"entities"}), 0);
  auto e = Json();
  EXPECT_EQ(e["default"]["id"], kKey.id());
  EXPECT_EQ(e["suggested"][0]["title"], "Acme");
  // An ID that matches no space is left out of the array and does not make the command fail.
  ASSERT_EQ(Run({"entities", kKey.id(), "nobody"}), 0);
  EXPECT_EQ(Json().size(), 1u);

  ASSERT_EQ(Run({"inspect"}), 0);
  auto i = Json();
  EXPECT_EQ(i["state"]["connectedProfile"], "p1");
  EXPECT_EQ(i["identities"][0]["hostTitle"], "Acme");
}

TEST_F(Cli, MalformedCommandLinesExitWithTwo) {
  // Each line trips a check that comes before any drawing, so no x.png is left behind. For
  // instance, a scale of 100 is above the limit of 8, and timeline does not know --family.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"paint"},
      {"render", "--out"},
      {"render", "--look", "neon", "--out", "x.png"},
      {"render", "--scale", "100", "--out", "x.png"},
      {"render", "--at", "soon", "--out", "x.png"},
      {"render", "--kind", "clock", "--out", "x.png"},
      {"render"},
      {"timeline", "--family", "small"},
      {"inspect", "extra"},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(Run(args), 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(err_.str().find("usage:"), std::string::npos);
  }
  EXPECT_EQ(Run({"--help"}), 0);
}

}  // namespace
}  // namespace tbw
