// The question asked before an action on one occurrence of a repeating
// task: is it meant for this one occurrence or for the whole series?
// Cancel, Escape and the scrim answer neither.
import type { OccurrenceScope, TaskAction } from "../lib/app_state";
import { Modal } from "./Modal";

const QUESTIONS: Record<TaskAction["kind"], string> = {
  open: "要打开这一次，还是整个系列？",
  times: "只改这一次的时间，还是整个系列一起挪？",
  color: "只给这一次换颜色，还是整个系列？",
  cut: "只剪切这一次，还是整个系列？",
  delete: "只删除这一次，还是整个系列？",
};

export function OccurrenceDialog({ action, onAnswer }: { action: TaskAction; onAnswer(scope: OccurrenceScope | null): void }) {
  const cancel = () => onAnswer(null);
  return (
    <Modal label="重复活动" class="occurrence-dialog" onClose={cancel} escape>
      <h2>重复活动</h2>
      <p>这是重复活动里的一次。{QUESTIONS[action.kind]}</p>
      <div class="dlg-actions">
        <button type="button" onClick={cancel}>
          取消
        </button>
        <button type="button" onClick={() => onAnswer("series")}>
          整个系列
        </button>
        <button type="button" class="primary" autoFocus onClick={() => onAnswer("one")}>
          仅此一次
        </button>
      </div>
    </Modal>
  );
}
