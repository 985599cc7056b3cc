import "./style/fonts.css";
import "./style/theme.css";
import "./style/controls.css";
import { windowBridge } from "./bridge";
import { pageCatalogues } from "./i18n";
import { start } from "./start";

void start(windowBridge(), pageCatalogues());
