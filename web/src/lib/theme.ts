// Puts the chosen theme on the root element; "auto" follows the system.
import { getTheme, type ThemeChoice } from "./storage";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export const readTheme = getTheme;

export function resolvedTheme(choice: ThemeChoice): "light" | "dark" {
  if (choice !== "auto") return choice;
  return globalThis.matchMedia?.(DARK_QUERY).matches ? "dark" : "light";
}

export function applyTheme(choice: ThemeChoice): void {
  const shown = resolvedTheme(choice);
  document.documentElement.setAttribute("data-theme", shown);
  document.documentElement.style.colorScheme = shown;
}

// While the choice is "auto", a change of the system's preference is
// followed at once; answers the way to stop listening.
export function followSystemTheme(choice: ThemeChoice): () => void {
  if (choice !== "auto" || !globalThis.matchMedia) return () => {};
  const query = globalThis.matchMedia(DARK_QUERY);
  const onChange = () => applyTheme("auto");
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}
