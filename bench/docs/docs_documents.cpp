/*
 * Builds JSON documents as text with fmt, so commas, quotes and nesting are kept right by hand
 * here. A dashboard is joined from panels, and most panels splice in a shared reading fragment;
 * the space and the trend are written directly around their lists of points. Every value comes
 * from an index, never from a clock or random source, so the same arguments give the same bytes on
 * each run. In the format strings a doubled brace stands for one literal brace, and a single pair
 * is a placeholder.
 */
#include <fmt/format.h>

#include "bench/docs/docs_bench.h"

namespace tb::spaces::bench {

namespace {

// Returns a bare member without enclosing braces, so it must be placed inside an object, with the
// caller supplying the commas around it. Values repeat every 997 indexes: 1000 gives 3 and "3
// kPa".
std::string Reading(int i) {
  return fmt::format(R"("reading":{{"value":{},"text":"{} kPa","state":"live","ageSeconds":4,)"
                     R"("siteText":"{} psi"}})",
                     i % 997, i % 997, (i % 997) * 0.145);
}

std::string Panel(int i) {
  // The raw string keeps the backslash, so the title carries a JSON escape that a reader has to
  // decode, not the UTF-8 bytes of the letter.
  std::string id = fmt::format(R"("id":"p{}","title":"Panel {} \u00e9")", i, i);
  switch (i % 10) {
    case 0:
      return fmt::format(R"({{{},"type":"value","unit":"kPa",{}}})", id, Reading(i));
    case 1:
      return fmt::format(R"({{{},"type":"status","text":"Running","tone":"ok",{}}})", id,
                         Reading(i));
    case 2:
      return fmt::format(
          R"({{{},"type":"tank","fill":{},"mode":{{"text":"Filling","state":"live"}},)"
          R"({},"placement":{{"kind":"pinned"}}}})",
          id, i % 100, Reading(i));
    case 3:
      return fmt::format(R"({{{},"type":"gauge","min":0,"max":1000,"low":100,"high":900,{}}})", id,
                         Reading(i));
    case 4:
      return fmt::format(
          R"({{{},"type":"projection","answer":"Empty in 3 days","untilText":"Friday",)"
          R"("until":"2025-03-07T10:00:00Z","glass":{{"level":40,"bolts":3}},"trendPath":"/t",)"
          R"("stats":[{{"title":"Use","unit":"L",{}}},{{"title":"Fill","unit":"L",{}}}],{}}})",
          id, Reading(i), Reading(i + 1), Reading(i));
    case 5:
      return fmt::format(
          R"({{{},"type":"trend","range":"7d","form":"bars","bars":"sum",)"
          R"("min":0,"max":100,"trendPath":"/t","now":{{"text":"4","state":"live"}}}})",
          id);
    case 6:
      return fmt::format(R"({{{},"type":"text","body":"Maintenance window on Friday from 10:00.",)"
                         R"("key":{{"title":"Key","chips":[{{"text":"On","tone":"ok"}},)"
                         R"({{"text":"Off","tone":"bad"}}]}}}})",
                         id);
    case 7: {
      std::string rows;
      // Row 0 gets no leading comma; row 7 has fill 70 and a stale cell reading "21".
      for (int r = 0; r < 8; ++r) {
        rows += fmt::format(
            R"({}{{"label":"Tank {}","fill":{},"inUse":true,"cells":[)"
            R"({{"text":"{} m3","state":"live","fill":{}}},{{"text":"OK","tone":"ok","state":"live"}},)"
            R"({{"text":"{}","state":"stale","ageSeconds":30}}]}})",
            r ? "," : "", r, r * 10, r, r * 10, r * 3);
      }
      // The finished rows go in as an argument, which fmt copies without parsing, so their single
      // braces need no doubling here.
      return fmt::format(
          R"({{{},"type":"matrix","caption":"Tanks","groups":[{{"kind":"table","label":"Tanks",)"
          R"("icon":"tank","columns":[{{"title":"Volume","show":"volume","unit":"m3"}},)"
          R"({{"title":"State","show":"state"}},{{"title":"Level","unit":"m"}}],"rows":[{}]}},)"
          R"({{"kind":"list","title":"Pumps","show":"bar","items":[{{"label":"P1","text":"40",)"
          R"("state":"live","fill":40}},{{"label":"P2","text":"60","state":"live","fill":60}}]}}]}})",
          id, rows);
    }
    case 8:
      return fmt::format(
          R"({{{},"type":"table","rows":[{{"label":"Inlet","text":"4.2","state":"live"}},)"
          R"({{"label":"Alarm","text":"None","tone":"ok","state":"live"}}]}})",
          id);
    default:
      return fmt::format(R"({{{},"type":"clock","placement":{{"w":3}}}})", id);
  }
}

}  // namespace

std::string MixedDashboard(std::size_t bytes, std::size_t panels) {
  std::string doc =
      R"({"schema":"tarnbrook.native.dashboard","version":1,"id":"main","title":"Main",)"
      R"("timezone":"Europe/Warsaw","site":{"state":"live"},"refreshSeconds":15,"panels":[)";
  // Runs until both targets are met. The 4096 bytes leave room for the last panel and the closing
  // brackets, so a large `bytes` is approached from below. The margin is added on the left because
  // subtracting it from a `bytes` of 0 would wrap around; with 0, `panels` alone decides.
  for (std::size_t i = 0; doc.size() + 4096 < bytes || i < panels; ++i) {
    if (i) doc += ',';
    doc += Panel(static_cast<int>(i));
  }
  return doc + "]}";
}

std::string SpaceWithPoints(std::size_t points) {
  std::string list;
  // The longest entry, such as "82.529,", takes seven characters, so ten per point spares the list
  // any regrowth.
  list.reserve(points * 10);
  for (std::size_t i = 0; i < points; ++i) {
    if (i) list += ',';
    // Indexes 7, 57, 107 and so on are gaps, 2000 in 100000 points; the others climb from 40.000
    // to 82.529 and start again every 600.
    list += i % 50 == 7 ? "null" : fmt::format("{:.3f}", 40 + (i % 600) * 0.071);
  }
  return fmt::format(
      R"({{"schema":"tarnbrook.space","version":1,"slug":"north","name":"North station",)"
      R"("supplier":{{"name":"Acme","color":"#1188ff","logoPath":"/logo.png"}},)"
      R"("freshness":{{"state":"live"}},"widget":{{"allowed":true}},)"
      R"("headline":{{"label":"Level","text":"4.2 m","state":"live","level":42,"display":"line",)"
      R"("points":[{}],"dashed":[1,2,3],"figures":[{{"label":"Flow","text":"12","state":"live"}},)"
      R"({{"label":"Head","text":"3","state":"live"}}]}},)"
      R"("dashboards":[{{"id":"main","title":"Main","default":true}}]}})",
      list);
}

std::string ReversedTrend(std::size_t series, std::size_t points) {
  std::string doc = R"({"schema":"tarnbrook.native.trend","version":1,"unit":"kPa","range":"7d",)"
                    R"("series":[)";
  for (std::size_t s = 0; s < series; ++s) {
    doc +=
        fmt::format(R"({}{{"fromMs":1700000000000,"toMs":1700604800000,"points":[)", s ? "," : "");
    // The test comes before the decrement, so the body sees points - 1 down to 0 and the unsigned
    // index ends the loop without being used after it wraps; zero points give an empty array.
    for (std::size_t i = points; i-- > 0;) {
      // Points lie a minute apart, and the comma follows each one but index 0, the last written.
      // Two points give [1700000060000,100.50],[1700000000000,100.00].
      doc += fmt::format(
          "[{},{}]{}", 1700000000000 + i * 60000,
          i % 40 == 3 ? std::string("null") : fmt::format("{:.2f}", 100 + (i % 97) * 0.5),
          i ? "," : "");
    }
    doc += "]}";
  }
  return doc + "]}";
}

}  // namespace tb::spaces::bench
