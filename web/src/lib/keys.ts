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
