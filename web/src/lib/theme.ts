// Puts the chosen theme on the root element; "auto" follows the system.
import type { ThemeChoice } from "./storage";

export function resolvedTheme(choice: ThemeChoice): "light" | "dark" {
  if (choice !== "auto") return choice;
  return globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches ? "dark" : "light";
}

export function applyTheme(choice: ThemeChoice): void {
  document.documentElement.setAttribute("data-theme", resolvedTheme(choice));
}
