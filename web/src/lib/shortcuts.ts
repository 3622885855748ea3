// The page's keyboard shortcuts as a pure table: which key, with which
// modifiers and where focus is, asks for which action.

export type ShortcutAction =
  | "today"
  | "palette"
  | "shortcuts"
  | "settings"
  | "toggle-theme"
  | "toggle-sidebar"
  | "toggle-panel"
  | "search"
  | "create"
  | "next"
  | "previous"
  | "day"
  | "week"
  | "month"
  | "goto";

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Active everywhere, even while typing (except "?", which types there).
function everywhere(e: KeyInput, editable: boolean): ShortcutAction | null {
  const k = e.key.toLowerCase();
  if (e.altKey && !e.ctrlKey && k === "t") return "today";
  if ((e.ctrlKey || e.metaKey) && !e.shiftKey && k === "k") return "palette";
  if (e.key === "?" && !e.ctrlKey && !e.metaKey && !e.altKey && !editable) return "shortcuts";
  if (e.ctrlKey && !e.shiftKey && e.key === ",") return "settings";
  if (e.ctrlKey && e.shiftKey && k === "l") return "toggle-theme";
  return null;
}

const PLAIN: Record<string, ShortcutAction> = {
  c: "create",
  t: "today",
  j: "next",
  k: "previous",
  "1": "day",
  d: "day",
  "0": "week",
  w: "week",
  m: "month",
  ".": "goto",
};

function outsideFields(e: KeyInput): ShortcutAction | null {
  if (e.key === "\\") return e.ctrlKey || e.metaKey ? "toggle-sidebar" : "toggle-panel";
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f") return "search";
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  return PLAIN[e.key.toLowerCase()] ?? null;
}

export function shortcutFor(e: KeyInput, editable: boolean): ShortcutAction | null {
  return everywhere(e, editable) ?? (editable ? null : outsideFields(e));
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (typeof Element === "undefined" || !(target instanceof Element)) return false;
  const el = target as HTMLElement;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable === true;
}

// A modal dialog takes every key while it is open, so the page's shortcuts
// wait until it closes: a letter acting on the calendar behind it would
// change what the dialog's answer then acts on, unseen. The modals opened
// by the page's parts mark themselves with aria-modal.
export function modalOpen(root: ParentNode = document): boolean {
  return root.querySelector('[aria-modal="true"]') !== null;
}

// Something over the page that takes Escape first: a dialog or a menu.
export function escapeTakenAbove(root: ParentNode = document): boolean {
  return root.querySelector('[role="dialog"], [role="menu"]') !== null;
}
