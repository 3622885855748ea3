// The mount browser's arithmetic: sizes, crumbs and child paths of a folder
// relative to its mount ("" is the mount's own folder).

export const MAX_LISTED_ENTRIES = 300;

export function mountEntrySize(bytes: number): string {
  if (bytes < 1024) return bytes + " B";
  if (bytes < 1_048_576) return Math.round(bytes / 1024) + " KB";
  if (bytes < 1_073_741_824) return (bytes / 1_048_576).toFixed(1) + " MB";
  return (bytes / 1_073_741_824).toFixed(2) + " GB";
}

export interface Crumb {
  name: string;
  path: string;
}

export function crumbs(path: string): Crumb[] {
  const segments = path.split("/").filter((s) => s !== "");
  return segments.map((name, i) => ({ name, path: segments.slice(0, i + 1).join("/") }));
}

export function childPath(path: string, name: string): string {
  return path === "" ? name : path + "/" + name;
}
