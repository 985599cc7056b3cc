// The system the window runs on, as the window shell marks the page's root
// element ("platform-" and the system's word) before anything is drawn.
export type Platform = "windows" | "darwin" | "linux";

const platforms: readonly Platform[] = ["windows", "darwin", "linux"];

export function platformOf(root: Element = document.documentElement): Platform | null {
  return platforms.find((word) => root.classList.contains(`platform-${word}`)) ?? null;
}

// Where the program stays while its window is closed, as the system names it:
// the menu bar on macOS, the notification area everywhere else. The catalogue
// holds both wordings of every text that names it.
export function staysInMenuBar(platform: Platform | null = platformOf()): boolean {
  return platform === "darwin";
}
