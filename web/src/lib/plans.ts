// The plan review's rules: conflict counts and lines, moved start times, and
// the poll's decision of what to notify and what to show.

export interface PlanItemView {
  title: string;
  startAt: number;
  endAt: number;
  conflicts?: { title: string }[];
  overlaps?: string[];
}

export interface PlanView {
  id: string;
  agentName?: string | null;
  agentColor?: string | null;
  title: string;
  items: PlanItemView[];
}

export function conflictCount(plan: PlanView): number {
  return plan.items.reduce((n, item) => n + (item.conflicts?.length ?? 0) + (item.overlaps?.length ?? 0), 0);
}

export function itemIssues(item: PlanItemView): string {
  const lines = [
    ...(item.conflicts ?? []).map((c) => "与「" + c.title + "」重叠"),
    ...(item.overlaps ?? []).map((t) => "与同版「" + t + "」重叠"),
  ];
  return lines.join(" · ");
}

export function durationMinutes(item: PlanItemView): number {
  return Math.round((item.endAt - item.startAt) / 60_000);
}

// The item's start day at the time typed as HH:MM, in local time; nothing
// when the field does not read as two numbers.
export function movedStart(startAt: number, value: string): number | null {
  const m = /^(\d{1,2}):(\d{1,2})$/.exec(value.trim());
  if (!m) return null;
  const d = new Date(startAt);
  d.setHours(Number(m[1]), Number(m[2]), 0, 0);
  return d.getTime();
}

export interface PlanNotice {
  title: string;
  body: string;
}

export interface PlanPass {
  notify: PlanNotice | null;
  show: PlanView | null;
}

// What one answer of the pending plans leads to. Only the first plan counts;
// each id is notified at most once (only while the page is hidden) and shown
// at most once (only while no review is open).
export class PlanPoll {
  private notified = new Set<string>();
  private shown = new Set<string>();

  pass(plans: readonly PlanView[], pageVisible: boolean, reviewOpen: boolean): PlanPass {
    const first = plans[0];
    const result: PlanPass = { notify: null, show: null };
    if (!first) return result;
    if (!pageVisible && !this.notified.has(first.id)) {
      this.notified.add(first.id);
      result.notify = {
        title: (first.agentName || "agent") + " 排好了一版日程",
        body: first.items.length + " 项 · 回 Tamrisk 确认",
      };
    }
    if (!reviewOpen && !this.shown.has(first.id)) {
      this.shown.add(first.id);
      result.show = first;
    }
    return result;
  }
}
