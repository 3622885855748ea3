// The custom repeat dialog: every N days, weeks, months or years, on chosen
// weekdays or a monthly option, ending never, on a date or after a count.
// It writes an "ivl" rule and hands it to its caller.
import { useState } from "preact/hooks";
import { useWindowKeydown } from "../lib/keys";
import {
  buildRule,
  digitsOnly,
  monthlyOptions,
  seedForm,
  toggleWeekday,
  type EndKind,
  type RepeatForm,
  type RepeatUnit,
} from "../lib/repeat_rule";
import "../styles/repeat.css";

export interface RepeatDialogProps {
  rule: string | null | undefined;
  start: number | null | undefined;
  onCancel(): void;
  onDone(rule: string): void;
}

const UNITS: { value: RepeatUnit; label: string }[] = [
  { value: "d", label: "天" },
  { value: "w", label: "周" },
  { value: "m", label: "月" },
  { value: "y", label: "年" },
];
const WEEKDAYS = ["周日", "周一", "周二", "周三", "周四", "周五", "周六"];

export function RepeatDialog({ rule, start, onCancel, onDone }: RepeatDialogProps) {
  const [reference] = useState(() => new Date(start ?? Date.now()));
  const [form, setForm] = useState<RepeatForm>(() => seedForm(rule, reference));
  const change = (patch: Partial<RepeatForm>) => setForm((f) => ({ ...f, ...patch }));
  const monthly = monthlyOptions(reference);
  const endChoice = (kind: EndKind) => (
    <input type="radio" name="repeat-end" checked={form.endKind === kind} onChange={() => change({ endKind: kind })} />
  );

  useWindowKeydown((e) => {
    if (e.key === "Escape") onCancel();
  });

  return (
    <>
      <div class="scrim" onClick={onCancel} />
      <div class="dialog repeat-dialog" role="dialog" aria-modal="true" aria-label="重复">
        <div class="repeat-head">
          <h2>重复</h2>
          <button type="button" class="repeat-close" title="关闭" aria-label="关闭" onClick={onCancel}>
            ×
          </button>
        </div>
        <div class="repeat-row">
          <span class="repeat-label">每</span>
          <input
            class="repeat-interval"
            name="interval"
            inputMode="numeric"
            value={form.interval}
            onInput={(e) => {
              const digits = digitsOnly(e.currentTarget.value);
              e.currentTarget.value = digits;
              change({ interval: digits });
            }}
          />
          <select
            class="repeat-unit"
            name="unit"
            value={form.unit}
            onChange={(e) => change({ unit: e.currentTarget.value as RepeatUnit })}
          >
            {UNITS.map((u) => (
              <option key={u.value} value={u.value}>
                {u.label}
              </option>
            ))}
          </select>
        </div>
        {form.unit === "m" && (
          <div class="repeat-row">
            <span class="repeat-label">在</span>
            <label>
              <input type="radio" name="monthly" checked={!form.monthlyNth} onChange={() => change({ monthlyNth: false })} />
              {monthly.day}
            </label>
            <label>
              <input type="radio" name="monthly" checked={form.monthlyNth} onChange={() => change({ monthlyNth: true })} />
              {monthly.nth}
            </label>
          </div>
        )}
        {form.unit === "w" && (
          <div class="repeat-row">
            <span class="repeat-label">在</span>
            <div class="repeat-weekdays">
              {WEEKDAYS.map((name, day) => (
                <button
                  key={name}
                  type="button"
                  class="repeat-weekday"
                  aria-pressed={form.weekdays.includes(day)}
                  onClick={() => change({ weekdays: toggleWeekday(form.weekdays, day) })}
                >
                  {name}
                </button>
              ))}
            </div>
          </div>
        )}
        <fieldset class="repeat-end">
          <legend>结束</legend>
          <label>
            {endChoice("never")}
            永不
          </label>
          <label>
            {endChoice("on")}在
            <input
              type="date"
              name="endDate"
              value={form.endDate}
              disabled={form.endKind !== "on"}
              onInput={(e) => change({ endDate: e.currentTarget.value })}
            />
          </label>
          <label>
            {endChoice("after")}在
            <input
              class="repeat-count"
              name="endCount"
              inputMode="numeric"
              placeholder="次"
              value={form.endCount}
              disabled={form.endKind !== "after"}
              onInput={(e) => {
                const digits = digitsOnly(e.currentTarget.value);
                e.currentTarget.value = digits;
                change({ endCount: digits });
              }}
            />
            次之后
          </label>
        </fieldset>
        <div class="repeat-actions">
          <button type="button" onClick={onCancel}>
            取消
          </button>
          <button type="button" class="primary" onClick={() => onDone(buildRule(form, reference))}>
            完成
          </button>
        </div>
      </div>
    </>
  );
}
