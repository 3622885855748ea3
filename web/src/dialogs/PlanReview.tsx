// The owner's review of a day plan an agent proposed: raised by a poll,
// it stays until the plan is applied or discarded; an applied plan can be
// undone from the toast for 10 s.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { hhmm } from "../lib/dates";
import { notify } from "../lib/notify";
import { PlanPoll, conflictCount, durationMinutes, itemIssues, movedStart, type PlanView } from "../lib/plans";
import { Modal } from "./Modal";
import { errorText } from "../lib/errors";
import { isActingEnter } from "../lib/keys";

export const PLAN_POLL_MS = 4_000;
export const UNDO_MS = 10_000;

// Runs while someone is signed in (the root mounts it then).
export function PlanReview({ onApplied }: { onApplied(): void }) {
  const [plan, setPlan] = useState<PlanView | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [applied, setApplied] = useState<{ id: string; count: number } | null>(null);
  const reviewOpen = useRef(false);
  reviewOpen.current = plan !== null;
  const reload = useRef(onApplied);
  reload.current = onApplied;
  const undoTimer = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    const poll = new PlanPoll();
    let running = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = async () => {
      try {
        const answer = await api.pendingPlans();
        if (!running) return;
        const plans = Array.isArray(answer?.plans) ? answer!.plans : [];
        const step = poll.pass(plans, document.visibilityState === "visible", reviewOpen.current);
        if (step.notify) void notify(step.notify.title, step.notify.body).catch(() => {});
        if (step.show) {
          reviewOpen.current = true;
          setPlan(step.show);
        }
      } catch {
        /* the next pass tries again */
      }
      if (running) timer = setTimeout(() => void pass(), PLAN_POLL_MS);
    };
    void pass();
    return () => {
      running = false;
      clearTimeout(timer);
      clearTimeout(undoTimer.current);
    };
  }, []);

  const act = async (work: () => Promise<void>) => {
    setMessage(null);
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const move = (index: number, startAt: number, value: string) => {
    if (!plan) return;
    const next = movedStart(startAt, value);
    if (next === null) return;
    const id = plan.id;
    void act(async () => {
      const moved = await api.movePlanItem(id, index, next);
      setPlan((shown) => (shown && shown.id === id ? moved : shown));
    });
  };

  const discard = () =>
    plan &&
    act(async () => {
      await api.discardPlan(plan.id);
      setPlan(null);
    });

  const apply = () =>
    plan &&
    act(async () => {
      await api.applyPlan(plan.id);
      const done = { id: plan.id, count: plan.items.length };
      setPlan(null);
      reload.current();
      setApplied(done);
      clearTimeout(undoTimer.current);
      undoTimer.current = setTimeout(() => setApplied(null), UNDO_MS);
    });

  const undo = () =>
    applied &&
    act(async () => {
      await api.undoPlan(applied.id);
      clearTimeout(undoTimer.current);
      setApplied(null);
      reload.current();
    });

  const toast = applied && (
    <div class="toast plan-toast" role="status">
      <span>已应用 {applied.count} 项活动</span>
      <button type="button" disabled={busy} onClick={() => void undo()}>
        撤销
      </button>
    </div>
  );

  if (!plan) return toast || null;
  const conflicts = conflictCount(plan);
  return (
    <>
      {toast}
      <Modal label="确认 agent 排的日程" class="plan-review">
        <div class="plan-head">
          <span class="dot" style={{ background: plan.agentColor || "var(--accent)" }} />
          <strong>{plan.agentName || "agent"}</strong>
          <span> 给你排了一版日程</span>
        </div>
        <h2 class="plan-title">{plan.title}</h2>
        <div class="plan-count">{plan.items.length} 项</div>
        {conflicts > 0 && <p class="dlg-warning plan-conflicts">有 {conflicts} 处时间冲突，改一下再应用。</p>}
        <ul class="dlg-list plan-items">
          {plan.items.map((item, index) => {
            const issues = itemIssues(item);
            return (
              <li key={index} class="plan-item">
                <div class="dlg-row">
                  <input
                    key={item.startAt}
                    class="plan-time"
                    inputMode="numeric"
                    maxLength={5}
                    spellcheck={false}
                    defaultValue={hhmm(new Date(item.startAt))}
                    aria-label={"「" + item.title + "」开始时间"}
                    disabled={busy}
                    onChange={(e) => move(index, item.startAt, e.currentTarget.value)}
                    onKeyDown={(e) => isActingEnter(e) && e.currentTarget.blur()}
                  />
                  <span class="dlg-grow plan-item-title">{item.title}</span>
                  <span class="plan-duration">{durationMinutes(item)} 分钟</span>
                </div>
                {issues !== "" && <div class="plan-issues">{issues}</div>}
              </li>
            );
          })}
        </ul>
        {message !== null && <p class="dlg-error">{message}</p>}
        <div class="dlg-actions">
          <button type="button" disabled={busy} onClick={() => void discard()}>
            丢弃
          </button>
          <button type="button" class="primary" disabled={busy} onClick={() => void apply()}>
            {busy ? "处理中…" : "应用这版计划"}
          </button>
        </div>
      </Modal>
    </>
  );
}
