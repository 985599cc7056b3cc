// The portal documents from their bytes to the page's answer, beside a reference
// parser on the same bytes in the same run. For each document:
//   simdjson_dom   simdjson's DOM parse (the reference; the program never links it)
//   parse          our lenient reader alone
//   visit          parse and one visit of every value with the checks any
//                  reader of the tree makes: each member name looked up among a
//                  reader's names, each text checked as UTF-8, each number read;
//                  no record is built. The floor of a reader of this tree that
//                  reads every value; a trend's reader, which checks the points
//                  past its limits without reading them, comes in below it.
//   records        parse and the record built from the tree
//   answer         bytes to the text the bridge hands the page ({"ok": answer})
// and, for the largest dashboard, nlohmann-json's parse of it. Compare the rows
// of one document: the ratios matter, not the machine's absolute figures.
#include "bench/docs/docs_bench.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/workers/workers.h"
#include "internal/spaces/dashboard.h"
#include "internal/spaces/service.h"
#include "internal/spaces/space.h"
#include "internal/spaces/trend.h"
#include "platform/shell/services.h"
#include "services/spaces/register.h"

namespace tb::spaces::bench {
namespace {

constexpr std::size_t kFourMiB = 4 << 20;

enum class Doc { kSpace, kDashboard, kTrend };

struct Case {
  const char* name;
  Doc doc;
  std::function<std::string()> make;
};

// Sizes the portal serves: a small and a typical dashboard, and bodies at the
// client's 4 MiB limit.
const Case kCases[] = {
    {"dashboard_small", Doc::kDashboard, [] { return MixedDashboard(0, 10); }},
    {"dashboard_typical", Doc::kDashboard, [] { return MixedDashboard(0, 60); }},
    {"dashboard_4MiB", Doc::kDashboard, [] { return MixedDashboard(kFourMiB); }},
    {"space_100k_points", Doc::kSpace, [] { return SpaceWithPoints(100000); }},
    // Eight series of 2000 points are about 0.4 MiB; the rest of a 4 MiB body is
    // points past the limits, which are checked but not kept.
    {"trend_4MiB", Doc::kTrend, [] { return ReversedTrend(8, 22800); }},
    {"trend_maximal_reversed", Doc::kTrend,
     [] { return ReversedTrend(kMaxTrendSeries, kMaxTrendPoints); }},
};

// Member names as a dashboard reader looks for them.
constexpr json::Names<30> kVisitNames(
    {"id",        "type",   "state", "title", "unit",  "reading",  "text",      "tone",
     "caption",   "fill",   "mode",  "min",   "max",   "low",      "high",      "answer",
     "untilText", "detail", "note",  "glass", "stats", "until",    "trendPath", "now",
     "range",     "form",   "bars",  "body",  "key",   "placement"});

// What the visit learns, kept so that none of its checks is dropped.
std::size_t Visit(json::Value v) {
  std::size_t seen = 0;
  switch (v.kind()) {
    case json::Kind::kObject:
      for (std::size_t i = 0; i < v.Size(); ++i) {
        seen += kVisitNames.Find(v.KeyAt(i)) + Visit(v.ValueAt(i));
      }
      break;
    case json::Kind::kArray:
      for (std::size_t i = 0; i < v.Size(); ++i) seen += Visit(v.At(i));
      break;
    case json::Kind::kString:
      seen += json::IsValidUtf8(v.Raw());
      break;
    case json::Kind::kNumber: {
      double d;
      seen += read::FiniteNumber(v.Raw(), d);
      break;
    }
    default:
      break;
  }
  return seen;
}

bool Records(Doc doc, const std::string& body) {
  switch (doc) {
    case Doc::kSpace: {
      auto r = DecodeSpace(body);
      benchmark::DoNotOptimize(r);
      return r.has_value();
    }
    case Doc::kDashboard: {
      auto r = DecodeDashboard(body);
      benchmark::DoNotOptimize(r);
      return r.has_value();
    }
    case Doc::kTrend: {
      auto r = DecodeTrend(body);
      benchmark::DoNotOptimize(r);
      return r.has_value();
    }
  }
  return false;
}

// A shell with one method that reads the body and answers as the Spaces
// binding does; its reply is what the bridge hands the page.
std::shared_ptr<shell::Services> AnswerServices(Doc doc, std::shared_ptr<std::string> body) {
  auto services = std::make_shared<shell::Services>();
  services->Bind("Docs", "Answer", [doc, body]() -> Result<shell::Written> {
    const std::string ok(kOutcomeOk);
    switch (doc) {
      case Doc::kSpace: {
        auto r = DecodeSpace(*body);
        if (!r) return Fail("refused");
        return WrittenAnswer(SpaceAnswer{ok, std::move(*r), "", std::nullopt});
      }
      case Doc::kDashboard: {
        auto r = DecodeDashboard(*body);
        if (!r) return Fail("refused");
        return WrittenAnswer(DashboardAnswer{ok, std::move(*r), "", std::nullopt});
      }
      case Doc::kTrend: {
        auto r = DecodeTrend(*body);
        if (!r) return Fail("refused");
        return WrittenAnswer(TrendAnswer{ok, std::move(*r)});
      }
    }
    return Fail("refused");
  });
  return services;
}

void Bytes(benchmark::State& state, const std::string& body) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["doc_bytes"] = static_cast<double>(body.size());
}

void Register(const Case& c) {
  auto body = std::make_shared<std::string>(c.make());
  const std::string name = c.name;
  const Doc doc = c.doc;
  benchmark::RegisterBenchmark((name + "/simdjson_dom").c_str(), [body](benchmark::State& state) {
    // The parser is kept from one document to the next, as simdjson is meant to
    // be used, and the text is padded once, outside the timing.
    simdjson::dom::parser parser;
    simdjson::padded_string padded(*body);
    for (auto _ : state) {
      simdjson::dom::element root;
      if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("refused");
      benchmark::DoNotOptimize(root);
    }
    Bytes(state, *body);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/parse").c_str(), [body](benchmark::State& state) {
    for (auto _ : state) {
      auto tree = json::Tree::Parse(*body);
      if (!tree) state.SkipWithError("refused");
      benchmark::DoNotOptimize(tree);
    }
    Bytes(state, *body);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/visit").c_str(), [body](benchmark::State& state) {
    for (auto _ : state) {
      auto tree = json::Tree::Parse(*body);
      if (!tree) state.SkipWithError("refused");
      benchmark::DoNotOptimize(Visit(tree->Root()));
    }
    Bytes(state, *body);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/records").c_str(), [body, doc](benchmark::State& state) {
    for (auto _ : state) {
      if (!Records(doc, *body)) state.SkipWithError("refused");
    }
    Bytes(state, *body);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/answer").c_str(), [services = AnswerServices(doc, body),
                                                            body](benchmark::State& state) {
    const nlohmann::json args = nlohmann::json::array();
    std::size_t out = 0;
    for (auto _ : state) {
      std::string text = services->Reply(Context::Background(), "Docs", "Answer", args);
      if (text.starts_with(R"({"error")")) state.SkipWithError("refused");
      out = text.size();
      benchmark::DoNotOptimize(text);
    }
    Bytes(state, *body);
    state.counters["answer_bytes"] = static_cast<double>(out);
  })->Unit(benchmark::kMillisecond);
  if (name == "dashboard_4MiB") {
    benchmark::RegisterBenchmark((name + "/nlohmann").c_str(), [body](benchmark::State& state) {
      for (auto _ : state) {
        auto j = nlohmann::ordered_json::parse(*body, nullptr, false);
        if (j.is_discarded()) state.SkipWithError("refused");
        benchmark::DoNotOptimize(j);
      }
      Bytes(state, *body);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace tb::spaces::bench

int main(int argc, char** argv) {
  for (const auto& c : tb::spaces::bench::kCases) tb::spaces::bench::Register(c);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The program reads documents on its worker pool, which keeps a large
  // document's room from one read to the next while reads keep coming; the
  // benchmark runs there too.
  {
    tb::workers::Pool pool({.threads = 1});
    std::promise<void> done;
    pool.Submit([&done] {
      benchmark::RunSpecifiedBenchmarks();
      done.set_value();
    });
    done.get_future().wait();
  }
  benchmark::Shutdown();
  return 0;
}
