import { useActiveProfile, useFrame, useStores } from "../app/stores";
import { AboutPage } from "./AboutPage";
import { LanguagePage } from "./LanguagePage";
import { LicencesPage } from "./LicencesPage";
import { NotesPage } from "./NotesPage";
import { ProfilesPage } from "./ProfilesPage";
import { ServerPage } from "./ServerPage";
import { SettingsMain } from "./SettingsMain";
import { SignInPage } from "./SignInPage";
import { UnitsPage } from "./UnitsPage";

// The settings section: one page at a time. The notes and licences pages go
// back to the about page, every other page to the main one.
export function SettingsPages() {
  const page = useFrame((f) => f.settingsPage);
  const go = useStores().actions.setSettingsPage;
  const toMain = () => go("main");
  const toAbout = () => go("about");
  const profile = useActiveProfile()?.id ?? "";
  switch (page) {
    case "profiles":
      return <ProfilesPage onBack={toMain} />;
    case "server":
      return <ServerPage onBack={toMain} />;
    case "signIn":
      return <SignInPage key={profile} onBack={toMain} />;
    case "language":
      return <LanguagePage onBack={toMain} />;
    case "units":
      return <UnitsPage onBack={toMain} />;
    case "about":
      return <AboutPage onBack={toMain} onPage={go} />;
    case "releaseNotes":
      return <NotesPage onBack={toAbout} />;
    case "licences":
      return <LicencesPage onBack={toAbout} />;
    default:
      return <SettingsMain key={profile} onPage={go} />;
  }
}
