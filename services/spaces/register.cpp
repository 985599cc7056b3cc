#include "services/spaces/register.h"

namespace tb::spaces {

void Register(shell::Services& services, std::shared_ptr<Spaces> s) {
  // The reads run under the call's context: they end when the page that
  // asked goes or the program quits, not at the portal's time-out.
  services.Bind("Spaces", "Known", [s] { return s->Known(); });
  services.Bind("Spaces", "Add", [s](const std::string& link, const std::string& profile_id) {
    return s->Add(link, profile_id);
  });
  services.Bind("Spaces", "Forget", [s](const SpaceRef& ref) { return s->Forget(ref); });
  // The answers that carry a document are written by the documents' own
  // writer, straight into the page's reply.
  services.Bind("Spaces", "Space", [s](const ContextPtr& ctx, const SpaceRef& ref) {
    return PageAnswer(*s, ref, s->Space(ctx, ref));
  });
  services.Bind(
      "Spaces", "Dashboard",
      [s](const ContextPtr& ctx, const SpaceRef& ref, const std::string& dashboard_id, bool first) {
        return PageAnswer(*s, ref, s->Dashboard(ctx, ref, dashboard_id, first));
      });
  services.Bind("Spaces", "Trend",
                [s](const ContextPtr& ctx, const SpaceRef& ref, const std::string& dashboard_id,
                    const std::string& panel_id, const std::string& range) {
                  return PageAnswer(*s, ref, s->Trend(ctx, ref, dashboard_id, panel_id, range));
                });
  services.Bind("Spaces", "SignIn",
                [s](const ContextPtr& ctx, const SpaceRef& ref, const std::string& email) {
                  return s->SignIn(ctx, ref, email);
                });
  services.Bind("Spaces", "SignInCode",
                [s](const ContextPtr& ctx, const SpaceRef& ref, const std::string& code) {
                  return s->SignInCode(ctx, ref, code);
                });
  services.Bind("Spaces", "OpenInBrowser", [s](const SpaceRef& ref, const std::string& path) {
    return s->OpenInBrowser(ref, path);
  });
  services.Bind("Spaces", "DemoSpace", [s](const ContextPtr& ctx) { return s->DemoSpace(ctx); });
}

}  // namespace tb::spaces
