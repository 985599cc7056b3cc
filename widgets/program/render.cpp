#include "widgets/program/render.h"

namespace tbw {

Node WidgetView(const WidgetRequest& request, const WidgetData& data, Time at) {
  if (request.kind == WidgetKind::mySpaces) {
    // The list widget comes in the medium and large sizes only.
    const WidgetSize size =
        request.size == WidgetSize::large ? WidgetSize::large : WidgetSize::medium;
    return MySpacesWidgetView(MySpacesEntryAt(at, data).faces, size, data.text, request.look,
                              request.dark);
  }
  return SpaceWidgetView(data.face(IdentityFor(request.space, data), at), request.size,
                         request.look, request.dark);
}

Rendered RenderWidget(const WidgetRequest& request, const WidgetData& data, Time at, double scale) {
  Rendered out;
  out.root = WidgetView(request, data, at);
  out.surface = RenderView(out.root, {out.root.rect.w, out.root.rect.h}, scale,
                           Drawing{Palette{request.dark}, request.look});
  return out;
}

Timeline<Time> WidgetDates(const WidgetRequest& request, const WidgetData& data, Time now) {
  Timeline<Time> out;
  if (request.kind == WidgetKind::mySpaces) {
    const auto t = MySpacesTimeline(data, now);
    for (const auto& e : t.entries) out.entries.push_back(e.date);
    out.reloadAfter = t.reloadAfter;
  } else {
    const auto t = SpaceTimeline(request.space, data, now);
    for (const auto& e : t.entries) out.entries.push_back(e.date);
    out.reloadAfter = t.reloadAfter;
  }
  return out;
}

std::optional<WidgetKind> KindOfWord(const std::string& word) {
  if (word == "space" || word == SpaceKind()) return WidgetKind::space;
  if (word == "my-spaces" || word == MySpacesKind()) return WidgetKind::mySpaces;
  return std::nullopt;
}

std::optional<WidgetLook> LookOfWord(const std::string& word) {
  if (word == "full-color") return WidgetLook::fullColor;
  if (word == "accented") return WidgetLook::accented;
  if (word == "vibrant") return WidgetLook::vibrant;
  return std::nullopt;
}

const char* KindWord(WidgetKind kind) { return kind == WidgetKind::space ? "space" : "my-spaces"; }

const char* LookWord(WidgetLook look) {
  switch (look) {
    case WidgetLook::fullColor:
      return "full-color";
    case WidgetLook::accented:
      return "accented";
    case WidgetLook::vibrant:
      break;
  }
  return "vibrant";
}

const char* SizeWord(WidgetSize size) {
  switch (size) {
    case WidgetSize::small:
      return "small";
    case WidgetSize::medium:
      return "medium";
    case WidgetSize::large:
      break;
  }
  return "large";
}

}  // namespace tbw
