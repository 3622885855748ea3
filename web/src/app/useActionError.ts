// The toolbar's action error: a text shown for six seconds; a newer text
// replaces it and starts its own six seconds.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../lib/errors";

export const ACTION_ERROR_MS = 6_000;

export function useActionError(): [string | null, (e: unknown) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback((e: unknown) => {
    clearTimeout(timer.current);
    setText(errorText(e));
    timer.current = setTimeout(() => setText(null), ACTION_ERROR_MS);
  }, []);
  return [text, show];
}
