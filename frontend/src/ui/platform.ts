export type Platform = "windows" | "darwin" | "linux";

// The page handler marks the page's root element with the system it runs on.
export function platformOf(root: Element = document.documentElement): Platform | null {
  for (const word of ["windows", "darwin", "linux"] as const) {
    if (root.classList.contains(`platform-${word}`)) return word;
  }
  return null;
}

export function isWindows(root?: Element): boolean {
  return platformOf(root) === "windows";
}
