#include "services/spaces/register.h"

namespace tb::spaces {
namespace {

using Json = nlohmann::json;

// The n-th argument as T; a missing or null one is T's empty value.
template <class T>
T Arg(const Json& args, std::size_t n) {
  if (!args.is_array() || n >= args.size() || args[n].is_null()) return T{};
  return args[n].get<T>();
}

}  // namespace

void Register(shell::Services& services, std::shared_ptr<Spaces> s) {
  // Each call reads under a context of its own; a cancelled call's context
  // comes with the shell's typed calls.
  auto bind = [&](const char* method, auto fn) {
    services.Bind("Spaces", method, [s, fn](const Json& a) -> Result<Json> {
      return Json(fn(*s, a, Context::Background()));
    });
  };
  // The answers that carry a document are written straight into the page's
  // reply by the documents' writer: a 4 MiB dashboard is not built and dumped
  // again as another library's value on its way.
  auto bind_writing = [&](const char* method, auto fn) {
    services.BindWriting("Spaces", method,
                         [s, fn](const Json& a, std::string& out) -> Result<void> {
                           json::Writer w(std::move(out));
                           Write(w, fn(*s, a, Context::Background()));
                           out = w.Take();
                           return {};
                         });
  };
  bind("Known", [](Spaces& s, const Json&, const ContextPtr&) { return s.Known(); });
  bind("Add", [](Spaces& s, const Json& a, const ContextPtr&) {
    return s.Add(Arg<std::string>(a, 0), Arg<std::string>(a, 1));
  });
  bind("Forget",
       [](Spaces& s, const Json& a, const ContextPtr&) { return s.Forget(Arg<SpaceRef>(a, 0)); });
  bind_writing("Space", [](Spaces& s, const Json& a, const ContextPtr& ctx) {
    return s.Space(ctx, Arg<SpaceRef>(a, 0));
  });
  bind_writing("Dashboard", [](Spaces& s, const Json& a, const ContextPtr& ctx) {
    return s.Dashboard(ctx, Arg<SpaceRef>(a, 0), Arg<std::string>(a, 1), Arg<bool>(a, 2));
  });
  bind_writing("Trend", [](Spaces& s, const Json& a, const ContextPtr& ctx) {
    return s.Trend(ctx, Arg<SpaceRef>(a, 0), Arg<std::string>(a, 1), Arg<std::string>(a, 2),
                   Arg<std::string>(a, 3));
  });
  bind("SignIn", [](Spaces& s, const Json& a, const ContextPtr& ctx) {
    return s.SignIn(ctx, Arg<SpaceRef>(a, 0), Arg<std::string>(a, 1));
  });
  bind("SignInCode", [](Spaces& s, const Json& a, const ContextPtr& ctx) {
    return s.SignInCode(ctx, Arg<SpaceRef>(a, 0), Arg<std::string>(a, 1));
  });
  bind("OpenInBrowser", [](Spaces& s, const Json& a, const ContextPtr&) {
    return s.OpenInBrowser(Arg<SpaceRef>(a, 0), Arg<std::string>(a, 1));
  });
  bind("DemoSpace", [](Spaces& s, const Json&, const ContextPtr& ctx) { return s.DemoSpace(ctx); });
}

}  // namespace tb::spaces
