import "./style/fonts.css";
import "./style/theme.css";
// The shared controls and the frame come before every screen's own style,
// which may refine them.
import "./ui/controls.module.css";
import "./app/App.module.css";
import { windowBridge } from "./bridge";
import { pageCatalogues } from "./i18n";
import { start } from "./start";
import { followBrowserLook } from "./ui/live";

followBrowserLook();
void start(windowBridge(), pageCatalogues());
