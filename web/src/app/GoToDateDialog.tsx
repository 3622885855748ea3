// "转到日期…": a date typed in words, previewed as it is typed.
import { useRef, useState } from "preact/hooks";
import { describeGotoDate, parseGotoDate } from "../lib/goto";
import { isActingEnter, useFocusOnShow, useWindowKeydown } from "../lib/keys";

export interface GoToDateDialogProps {
  onClose(): void;
  onGo(date: Date): void;
}

export function GoToDateDialog({ onClose, onGo }: GoToDateDialogProps) {
  const [text, setText] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const parsed = parseGotoDate(text);

  useFocusOnShow(input);
  useWindowKeydown((e) => {
    if (e.key === "Escape") onClose();
  });

  const go = () => {
    if (parsed) onGo(parsed);
  };

  return (
    <>
      <div class="scrim" onClick={onClose} />
      <div class="dialog goto-dialog" role="dialog" aria-label="转到日期">
        <div class="goto-tag">转到日期…</div>
        <div class="goto-field">
          <span class="goto-mark" aria-hidden="true">
            ⌕
          </span>
          <input
            ref={input}
            value={text}
            placeholder="例如，11 月 5 日，10 周后"
            onInput={(e) => setText(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (isActingEnter(e)) {
                e.preventDefault();
                go();
              }
            }}
          />
        </div>
        {text.trim() !== "" &&
          (parsed ? (
            <div class="goto-result">
              <span>跳到 {describeGotoDate(parsed)}</span>
              <button type="button" class="primary" onClick={go}>
                跳转
              </button>
            </div>
          ) : (
            <div class="goto-result goto-hint">没看懂这句话。可以试试：11月5日、10周后、明天、下周三、2026-11-05</div>
          ))}
      </div>
    </>
  );
}
