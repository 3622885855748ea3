import { useLayoutEffect, useRef } from "preact/hooks";

// Keys in a text field. Typing Chinese goes through an input method, whose
// own keys (the Enter that confirms the characters being composed, above
// all) must never also act on the field. Chromium marks them as composing;
// WebKit, the desktop window's engine, may give only their key code 229.
export function isComposingKey(e: KeyboardEvent): boolean {
  return e.isComposing || e.keyCode === 229;
}

// Enter pressed to act, not to confirm composed characters.
export function isActingEnter(e: KeyboardEvent): boolean {
  return e.key === "Enter" && !isComposingKey(e);
}

// Keys on the whole window while a part of the page is shown (a dialog, a
// menu, the docked task), or while `onKey` is not false. The listener goes on
// as the part is put on the page, before the browser paints it: a key pressed
// as soon as the part shows (Escape on a panel that has just opened) reaches
// it, where an effect run after the next frame would miss it. It calls the
// latest `onKey` of the part's renders. `capture` listens before the page's
// own fields do.
export function useWindowKeydown(onKey: ((e: KeyboardEvent) => void) | false, capture = false): void {
  const latest = useRef(onKey);
  latest.current = onKey;
  const listening = onKey !== false;
  useLayoutEffect(() => {
    if (!listening) return;
    const listener = (e: KeyboardEvent) => {
      const handler = latest.current;
      if (handler) handler(e);
    };
    window.addEventListener("keydown", listener, capture);
    return () => window.removeEventListener("keydown", listener, capture);
  }, [listening, capture]);
}

// Gives `field` the focus as the part is put on the page (when `when`), so
// that what is typed the moment it shows goes into the field: a focus given
// after the next frame let the first keys reach the page, and its shortcuts.
export function useFocusOnShow(field: { current: HTMLElement | null }, when = true): void {
  useLayoutEffect(() => {
    if (when) field.current?.focus();
  }, []);
}
