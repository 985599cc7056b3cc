import type { Frame } from "../app/frame";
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
export function SettingsPages({ frame }: { frame: Frame }) {
  const page = frame.settingsPage;
  const go = frame.actions.setSettingsPage;
  const toMain = () => go("main");
  const toAbout = () => go("about");
  const profile = frame.active?.id ?? "";
  switch (page) {
    case "profiles":
      return <ProfilesPage frame={frame} onBack={toMain} />;
    case "server":
      return <ServerPage frame={frame} onBack={toMain} />;
    case "signIn":
      return <SignInPage key={profile} frame={frame} onBack={toMain} />;
    case "language":
      return <LanguagePage frame={frame} onBack={toMain} />;
    case "units":
      return <UnitsPage frame={frame} onBack={toMain} />;
    case "about":
      return <AboutPage frame={frame} onBack={toMain} onPage={go} />;
    case "releaseNotes":
      return <NotesPage frame={frame} onBack={toAbout} />;
    case "licences":
      return <LicencesPage onBack={toAbout} />;
    default:
      return <SettingsMain key={profile} frame={frame} onPage={go} />;
  }
}
