/*
 * Joins a request, the folder's data and a moment to a laid-out view, a painted surface or a list
 * of dates. WidgetView and WidgetDates choose between the single space and the list by the
 * request's kind, and RenderWidget paints what WidgetView has built. The word functions at the end
 * translate between the enums and their text.
 */
#include "widgets/program/render.h"

namespace tbw {

Node WidgetView(const WidgetRequest& request, const WidgetData& data, Time at) {
  // A small list request is drawn as medium. A space request resolves its identity first; without
  // one the face is still made, from an empty identity.
  if (request.kind == WidgetKind::kMySpaces) {
    // The list widget comes in the medium and large sizes only.
    const WidgetSize size =
        request.size == WidgetSize::kLarge ? WidgetSize::kLarge : WidgetSize::kMedium;
    return MySpacesWidgetView(MySpacesEntryAt(at, data).faces, size, data.text, request.look,
                              request.dark);
  }
  return SpaceWidgetView(data.face(IdentityFor(request.space, data), at), request.size,
                         request.look, request.dark);
}

Rendered RenderWidget(const WidgetRequest& request, const WidgetData& data, Time at, double scale) {
  Rendered out;
  // The view comes first, because its placed rectangle gives the surface its size. The Drawing
  // must repeat the request's dark and look, so that background and passes match the tree.
  out.root = WidgetView(request, data, at);
  out.surface = RenderView(out.root, {out.root.rect.w, out.root.rect.h}, scale,
                           Drawing{Palette{request.dark}, request.look});
  return out;
}

// Builds the full timeline, faces included, and keeps only its dates and reload time.
Timeline<Time> WidgetDates(const WidgetRequest& request, const WidgetData& data, Time now) {
  Timeline<Time> out;
  if (request.kind == WidgetKind::kMySpaces) {
    const auto t = MySpacesTimeline(data, now);
    for (const auto& e : t.entries) out.entries.push_back(e.date);
    out.reload_after = t.reload_after;
  } else {
    const auto t = SpaceTimeline(request.space, data, now);
    for (const auto& e : t.entries) out.entries.push_back(e.date);
    out.reload_after = t.reload_after;
  }
  return out;
}

// Accepts the short word or the full kind identifier; KindWord gives back the short word only. An
// unknown word gives nullopt.
std::optional<WidgetKind> KindOfWord(const std::string& word) {
  if (word == "space" || word == SpaceKind()) return WidgetKind::kSpace;
  if (word == "my-spaces" || word == MySpacesKind()) return WidgetKind::kMySpaces;
  return std::nullopt;
}

std::optional<WidgetLook> LookOfWord(const std::string& word) {
  if (word == "full-color") return WidgetLook::kFullColor;
  if (word == "accented") return WidgetLook::kAccented;
  if (word == "vibrant") return WidgetLook::kVibrant;
  return std::nullopt;
}

const char* KindWord(WidgetKind kind) { return kind == WidgetKind::kSpace ? "space" : "my-spaces"; }

const char* LookWord(WidgetLook look) {
  switch (look) {
    case WidgetLook::kFullColor:
      return "full-color";
    case WidgetLook::kAccented:
      return "accented";
    case WidgetLook::kVibrant:
      break;
  }
  return "vibrant";
}

const char* SizeWord(WidgetSize size) {
  switch (size) {
    case WidgetSize::kSmall:
      return "small";
    case WidgetSize::kMedium:
      return "medium";
    case WidgetSize::kLarge:
      break;
  }
  return "large";
}

}  // namespace tbw
