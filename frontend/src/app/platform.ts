// The system the window runs on, as the window shell marks the page's root
// element ("platform-" and the system's word) before anything is drawn.
export type Platform = "windows" | "darwin" | "linux";

const platforms: readonly Platform[] = ["windows", "darwin", "linux"];

export function platformOf(root: Element = document.documentElement): Platform | null {
  return platforms.find((word) => root.classList.contains(`platform-${word}`)) ?? null;
}
