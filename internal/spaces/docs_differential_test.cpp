// The records the decoders make, compared with those of the earlier decoders
// (kept beside them until the rewrite is proved), and their trees with the earlier
// reader's, on the fuzz corpora and on many
// variations of them: members of other types, repeated, dropped or moved, odd
// numbers and texts, and broken bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/spaces/dashboard.h"
#include "internal/spaces/olddocs/dashboard.h"
#include "internal/spaces/olddocs/space.h"
#include "internal/spaces/olddocs/trend.h"
#include "internal/spaces/space.h"
#include "internal/spaces/trend.h"

namespace tb::spaces {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Seeds() {
  const char* root = std::getenv("TB_FUZZ_CORPUS");
  std::vector<std::string> out;
  if (root == nullptr) return out;
  for (const char* kind : {"space_doc", "dashboard_doc", "trend_doc"}) {
    for (const auto& e : fs::directory_iterator(fs::path(root) / kind)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
  }
  return out;
}

// A JSON value that can be changed and written back, members in order with
// repeats, numbers and texts as sent.
struct Node {
  json::Kind kind = json::Kind::kNull;
  std::string raw;
  std::vector<std::pair<std::string, Node>> members;
  std::vector<Node> items;
};

template <class V>
Node FromTree(V v) {
  Node n;
  n.kind = static_cast<json::Kind>(static_cast<int>(v.kind()));
  if (v.IsString() || v.IsNumber()) n.raw = std::string(v.Raw());
  if (v.IsArray()) {
    for (std::size_t i = 0; i < v.Size(); ++i) n.items.push_back(FromTree(v.At(i)));
  }
  if (v.IsObject()) {
    for (std::size_t i = 0; i < v.Size(); ++i) {
      n.members.emplace_back(std::string(v.KeyAt(i)), FromTree(v.ValueAt(i)));
    }
  }
  return n;
}

void Quote(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void Render(std::string& out, const Node& n) {
  switch (n.kind) {
    case json::Kind::kNull:
      out += "null";
      break;
    case json::Kind::kTrue:
      out += "true";
      break;
    case json::Kind::kFalse:
      out += "false";
      break;
    case json::Kind::kNumber:
      out += n.raw;
      break;
    case json::Kind::kString:
      Quote(out, n.raw);
      break;
    case json::Kind::kArray:
      out += '[';
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        if (i) out += ',';
        Render(out, n.items[i]);
      }
      out += ']';
      break;
    case json::Kind::kObject:
      out += '{';
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (i) out += ',';
        Quote(out, n.members[i].first);
        out += ':';
        Render(out, n.members[i].second);
      }
      out += '}';
      break;
  }
}

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}

  // Every value of the tree, for picking one to change.
  void Collect(Node& n, std::vector<Node*>& all) {
    all.push_back(&n);
    for (auto& i : n.items) Collect(i, all);
    for (auto& m : n.members) Collect(m.second, all);
  }

  Node Scalar() {
    static const char* kNumbers[] = {"0",
                                     "-0",
                                     "1",
                                     "1.5",
                                     "-3",
                                     "1e999",
                                     "-1e999",
                                     "1e-400",
                                     "12345678901234567890",
                                     "2.5e3",
                                     "100",
                                     "0.000001",
                                     "1.0000000000000001",
                                     "8",
                                     "9",
                                     "99999.9",
                                     "1E2",
                                     "300"};
    static const char* kTexts[] = {
        "", " ", "live", "stale", "paused", "lost", "missing", "unavailable", "warn", "ok", "bad",
        "mute", "date", "number", "bars", "sum", "average", "max", "last", "7d", "24h", "list",
        "table", "tank", "state", "bar", "volume", "row", "medium", "pinned", "metric", "us",
        "custom", "/path", "//x", "main", "2025-03-07T10:00:00Z", "2025-03-07T10:00:00.123+02:00",
        "2025-03-07", "#1188ff", "\xff\xfe bad", "a\u00a0 b\tc", "\xed\xa0\x80", "Europe/Warsaw",
        "tarnbrook.space", "tarnbrook.native.dashboard", "tarnbrook.native.trend", "x\"y\\z\n",
        // Long texts, with escapes on either side of 16-byte blocks.
        "Maintenance window on Friday from 10:00 to 12:00",
        "0123456789abcde\"0123456789abcdef\\0123456789abcd\n",
        "0123456789abcdef0123456789abcdef\t\x01\x1f end",
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xff\xc3\xa9 \"q\""};
    Node n;
    switch (rng_() % 5) {
      case 0:
        n.kind = json::Kind::kNull;
        break;
      case 1:
        n.kind = rng_() % 2 ? json::Kind::kTrue : json::Kind::kFalse;
        break;
      case 2:
      case 3:
        n.kind = json::Kind::kNumber;
        n.raw = kNumbers[rng_() % std::size(kNumbers)];
        break;
      default:
        n.kind = json::Kind::kString;
        n.raw = kTexts[rng_() % std::size(kTexts)];
        break;
    }
    return n;
  }

  void Mutate(Node& root, const std::vector<Node>& donors) {
    std::vector<Node*> all;
    Collect(root, all);
    Node& n = *all[rng_() % all.size()];
    switch (rng_() % 9) {
      case 0:
      case 1:
        n = Scalar();
        break;
      case 2:  // a repeated member, with a value of its own
        if (!n.members.empty()) {
          auto m = n.members[rng_() % n.members.size()];
          if (rng_() % 2) m.second = Scalar();
          n.members.insert(n.members.begin() + static_cast<long>(rng_() % (n.members.size() + 1)),
                           m);
        }
        break;
      case 3:  // a dropped member or entry
        if (!n.members.empty())
          n.members.erase(n.members.begin() + static_cast<long>(rng_() % n.members.size()));
        if (!n.items.empty())
          n.items.erase(n.items.begin() + static_cast<long>(rng_() % n.items.size()));
        break;
      case 4:  // members in another order
        std::shuffle(n.members.begin(), n.members.end(), rng_);
        break;
      case 5: {  // a value from another document
        std::vector<Node*> from;
        Node donor = donors[rng_() % donors.size()];
        Collect(donor, from);
        Node graft = *from[rng_() % from.size()];
        n = std::move(graft);
        break;
      }
      case 6:  // a value wrapped in a list, or a list's entries repeated
        if (!n.items.empty() && rng_() % 2) {
          n.items.push_back(n.items[rng_() % n.items.size()]);
        } else {
          Node list;
          list.kind = json::Kind::kArray;
          list.items.push_back(n);
          n = std::move(list);
        }
        break;
      case 7:  // a member of a name the documents use, with any value
        if (n.kind == json::Kind::kObject && !all.empty()) {
          std::vector<std::string> names;
          for (Node* x : all) {
            for (auto& m : x->members) names.push_back(m.first);
          }
          if (!names.empty()) n.members.emplace_back(names[rng_() % names.size()], Scalar());
        }
        break;
      default:  // an object emptied
        n.members.clear();
        n.items.clear();
        break;
    }
  }

  std::string Bytes(std::string s) {
    if (s.empty()) return s;
    switch (rng_() % 3) {
      case 0:
        s[rng_() % s.size()] = static_cast<char>(rng_() % 256);
        break;
      case 1:
        s.resize(rng_() % s.size());
        break;
      default:
        s.insert(rng_() % s.size(), 1, static_cast<char>(rng_() % 256));
        break;
    }
    return s;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

std::string WidgetSide(const WidgetSource& w) {
  return fmt::format("{}|{}|{}|{}", w.supplier_color, w.logo_path, w.headline,
                     w.session_expires_at_ms ? std::to_string(*w.session_expires_at_ms) : "-");
}
std::string WidgetSide(const olddocs::WidgetSource& w) {
  return fmt::format("{}|{}|{}|{}", w.supplier_color, w.logo_path, w.headline,
                     w.session_expires_at_ms ? std::to_string(*w.session_expires_at_ms) : "-");
}

// Both decoders on one body: the same refusal, or the same record to the byte.
struct Accepted {
  int space = 0, dashboard = 0, trend = 0;
};

void Compare(const std::string& body, Accepted& accepted) {
  // The trees first: the same refusal, or the same values, members and bytes.
  auto tree = json::Tree::Parse(body);
  auto old_tree = olddocs::json::Tree::Parse(body);
  ASSERT_EQ(tree.has_value(), old_tree.has_value()) << "tree on " << body;
  // A text handed over is read in place: the same tree as from a view of it.
  auto owned = json::Tree::Parse(std::string(body));
  ASSERT_EQ(owned.has_value(), tree.has_value()) << "handed over, on " << body;
  if (tree) {
    std::string now, before, handed;
    Render(now, FromTree(tree->Root()));
    Render(before, FromTree(old_tree->Root()));
    Render(handed, FromTree(owned->Root()));
    ASSERT_EQ(now, before) << "tree on " << body;
    ASSERT_EQ(handed, now) << "handed over, on " << body;
  }
  auto same = [&](const auto& now, const auto& before, const char* what, int& count) {
    ASSERT_EQ(now.has_value(), before.has_value()) << what << " on " << body;
    if (!now) {
      ASSERT_EQ(now.error().Text(), before.error().Text()) << what << " on " << body;
      return;
    }
    ++count;
    ASSERT_EQ(ToJson(*now), olddocs::ToJson(*before)) << what << " on " << body;
  };
  auto space = DecodeSpace(body);
  auto old_space = olddocs::DecodeSpace(body);
  same(space, old_space, "space", accepted.space);
  if (space && old_space) {
    ASSERT_EQ(WidgetSide(space->for_widget), WidgetSide(old_space->for_widget)) << body;
  }
  same(DecodeDashboard(body), olddocs::DecodeDashboard(body), "dashboard", accepted.dashboard);
  same(DecodeTrend(body), olddocs::DecodeTrend(body), "trend", accepted.trend);
}

TEST(DocsDifferential, SameRecordsAsTheEarlierDecoders) {
  std::vector<std::string> seeds = Seeds();
  ASSERT_GT(seeds.size(), 10u) << "TB_FUZZ_CORPUS names the fuzz corpora";
  std::vector<Node> trees;
  for (const auto& s : seeds) {
    if (auto t = olddocs::json::Tree::Parse(s)) {
      trees.push_back(FromTree(json::Tree::Parse(s)->Root()));
    }
  }
  ASSERT_FALSE(trees.empty());
  Accepted accepted;
  for (const auto& s : seeds) {
    Compare(s, accepted);
    if (HasFatalFailure()) return;
  }
  // Escapes and bytes the reader must stop at, at every place around the blocks
  // that it scans at once, in a text that the dashboard writes back; then a few
  // places in texts shorter and longer than the 64-byte window the reader
  // keeps, each text starting at every place in it (the id before it grows).
  const char* odd_bytes[] = {"\\n",     "\\\"",     "\\\\",     "\\/", "\\u00e9", "\\ud83d\\ude00",
                             "\\ud800", "\\udc00x", "\\u12",    "\\x", "\x01",    "\x1f",
                             "\x7f",    "\xff",     "\xc3\xa9", "\"",  "\\"};
  auto sweep = [&](std::size_t shift, std::size_t length, std::size_t at, const char* odd) {
    std::string text = std::string(at, 'a') + odd + std::string(length - at, 'b');
    Compare(R"({"schema":"tarnbrook.native.dashboard","id":"d)" + std::string(shift, 'i') +
                R"(","title":")" + text + R"(","panels":[{"id":"p","type":"text","body":")" + text +
                R"("}]})",
            accepted);
  };
  for (const char* odd : odd_bytes) {
    for (std::size_t at = 0; at <= 40; ++at) {
      sweep(0, 40, at, odd);
      if (HasFatalFailure()) return;
    }
    for (std::size_t shift = 0; shift < 64; ++shift) {
      for (std::size_t length : {15, 62, 150}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, length / 2, length - 1, length}) {
          sweep(shift, length, at, odd);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  Mutator m(42);
  for (int round = 0; round < 60000; ++round) {
    Node n = trees[m.rng()() % trees.size()];
    int changes = 1 + static_cast<int>(m.rng()() % 6);
    for (int c = 0; c < changes; ++c) m.Mutate(n, trees);
    std::string body;
    Render(body, n);
    if (m.rng()() % 8 == 0) body = m.Bytes(body);
    Compare(body, accepted);
    if (HasFatalFailure()) return;
  }
  // The variations must reach the records of each kind, not only the refusals.
  EXPECT_GT(accepted.space, 2000);
  EXPECT_GT(accepted.dashboard, 2000);
  EXPECT_GT(accepted.trend, 2000);
  std::printf("records compared: %d spaces, %d dashboards, %d trends\n", accepted.space,
              accepted.dashboard, accepted.trend);
}

// The grammar at its edges, where the reader leans on the NUL that ends its copy
// of the text in place of bounds checks: every prefix of texts with blanks,
// literals, numbers and escapes, and each byte of them replaced by one that
// ends, opens or breaks a token.
TEST(DocsDifferential, SameTreesAtTheGrammarsEdges) {
  const std::string texts[] = {
      " {\t\"a\" :\r\n[ true , false , null , -0.5e+3 , 1E2 , 0 , \"x\\u00e9\\ud83d\\ude00\" ,"
      " { } , [ ] ] , \"b\":{\"c\":[[1,2],[3]]}} ",
      R"({"schema":"tarnbrook.native.trend","series":[{"points":[[1,2.5],[3,null]]}]})",
      R"([-1.5E-2,10,true,"\n\"",{"k":false}])",
      "\"top\"",
      "12",
      "[tru,nul,fals,falsey,nullx,01,1.,.5,-,1e,1e+]",
  };
  const std::string bytes = std::string(1, '\0') + " \t\n\r\f\"\\,:[]{}0e-.+ux\x80";
  Accepted accepted;
  for (const std::string& text : texts) {
    for (std::size_t n = 0; n <= text.size(); ++n) {
      Compare(text.substr(0, n), accepted);
      if (HasFatalFailure()) return;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      for (char b : bytes) {
        std::string changed = text;
        changed[at] = b;
        Compare(changed, accepted);
        if (HasFatalFailure()) return;
        changed.insert(at, 1, b);
        Compare(changed, accepted);
        if (HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace tb::spaces
