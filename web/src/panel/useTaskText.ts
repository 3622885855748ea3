// A text field of the panel. Until the user types into it, it shows the
// task as last loaded, so that leaving it never sends back a text someone
// else has since replaced; what the user typed stays, sent or refused,
// until a load shows the task carrying it.
import { useEffect, useRef, useState } from "preact/hooks";

export function useTaskText(loaded: string) {
  const [text, setText] = useState(loaded);
  const typed = useRef(false);
  useEffect(() => {
    if (!typed.current) setText(loaded);
    else if (text === loaded) typed.current = false;
  }, [loaded]);
  return {
    text,
    type(value: string) {
      typed.current = true;
      setText(value);
    },
    // Back to the task's own text (Escape, a blanked title).
    reset() {
      typed.current = false;
      setText(loaded);
    },
    // Leaving the field: typing that came back to the task's text is no edit.
    left() {
      if (text === loaded) typed.current = false;
    },
  };
}
