import "./style/fonts.css";
import "./style/theme.css";
import "./style/controls.css";
import { windowBridge } from "./bridge";
import { catalogues } from "./i18n";
import { start } from "./start";

void start(windowBridge(), catalogues());
