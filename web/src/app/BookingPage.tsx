// The public booking page: an outsider picks a free slot of a booking link.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { JSX } from "preact";
import type { BookReq } from "../lib/bodies";
import { api } from "../lib/client";
import { errorText } from "../lib/errors";

const dayLabel = new Intl.DateTimeFormat("zh-CN", { month: "long", day: "numeric", weekday: "short" });
const bookedDay = new Intl.DateTimeFormat("zh-CN", { month: "long", day: "numeric", weekday: "long" });
const timeOfDay = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit" });

export function groupSlotsByDay(slots: readonly { start: number }[]): { label: string; starts: number[] }[] {
  const groups: { label: string; starts: number[] }[] = [];
  for (const slot of slots) {
    const label = dayLabel.format(new Date(slot.start));
    let group = groups.find((g) => g.label === label);
    if (!group) groups.push((group = { label, starts: [] }));
    group.starts.push(slot.start);
  }
  return groups;
}


export function BookingPage({ token }: { token: string }) {
  const [title, setTitle] = useState<string | null>(null);
  const [duration, setDuration] = useState(30);
  const [slots, setSlots] = useState<{ start: number }[]>([]);
  const [chosen, setChosen] = useState<number | null>(null);
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [note, setNote] = useState("");
  const [error, setError] = useState("");
  const [running, setRunning] = useState(false);
  const [booked, setBooked] = useState<number | null>(null);

  useEffect(() => {
    api
      .bookingInfo(token)
      .then((info) => {
        setTitle(info?.title ?? "");
        if (typeof info?.durationMin === "number") setDuration(info.durationMin);
        setSlots(Array.isArray(info?.slots) ? info.slots.filter((s) => typeof s?.start === "number") : []);
      })
      .catch((e) => setError(errorText(e)));
  }, [token]);

  const groups = useMemo(() => groupSlotsByDay(slots), [slots]);

  const book = async () => {
    if (chosen === null || name.trim() === "") return;
    setRunning(true);
    setError("");
    try {
      const form: BookReq = { startAt: chosen, name: name.trim() };
      if (email.trim() !== "") form.email = email.trim();
      if (note.trim() !== "") form.note = note.trim();
      const answer = await api.book(token, form);
      setBooked(typeof answer?.startAt === "number" ? answer.startAt : chosen);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const value = (set: (v: string) => void) => (e: JSX.TargetedEvent<HTMLInputElement | HTMLTextAreaElement>) =>
    set(e.currentTarget.value);

  if (booked !== null) {
    const when = new Date(booked);
    return (
      <div class="booking">
        <div class="booking-card" data-state="booked">
          <div class="brand">Tamrisk</div>
          <h1>约好了</h1>
          <p class="booking-when">
            {bookedDay.format(when)} · {timeOfDay.format(when)}
          </p>
          <p class="booking-hint">这个时间已经写进日历，主人会看到。</p>
        </div>
      </div>
    );
  }

  const loading = title === null && error === "";
  const choosing = title !== null;
  return (
    <div class="booking">
      <div class="booking-card" data-state={loading ? "loading" : choosing ? "choosing" : "failed"}>
        <div class="brand">Tamrisk</div>
        <h1>{choosing && title ? title : "预约"}</h1>
        {loading && <p class="booking-hint">正在加载…</p>}
        {choosing && (
          <>
            <p class="booking-hint">{duration} 分钟 · 选一个时间</p>
            {groups.length === 0 ? (
              <p class="booking-empty">最近没有可约的时段。</p>
            ) : (
              groups.map((g) => (
                <section class="booking-day" key={g.label}>
                  <h2>{g.label}</h2>
                  <div class="booking-slots">
                    {g.starts.map((start) => (
                      <button
                        type="button"
                        key={start}
                        class="booking-slot"
                        data-selected={String(chosen === start)}
                        aria-pressed={chosen === start}
                        onClick={() => setChosen(start)}
                      >
                        {timeOfDay.format(new Date(start))}
                      </button>
                    ))}
                  </div>
                </section>
              ))
            )}
            <label class="gate-field">
              <span>你的名字</span>
              <input name="name" value={name} onInput={value(setName)} />
            </label>
            <label class="gate-field">
              <span>邮箱（可留空）</span>
              <input name="email" type="email" value={email} onInput={value(setEmail)} />
            </label>
            <label class="gate-field">
              <span>备注（可留空）</span>
              <textarea name="note" value={note} onInput={value(setNote)} />
            </label>
          </>
        )}
        {error && (
          <p class="gate-error" role="alert">
            {error}
          </p>
        )}
        {choosing && (
          <button
            type="button"
            class="gate-submit"
            disabled={running || chosen === null || name.trim() === ""}
            onClick={() => void book()}
          >
            {running ? "…" : "确认预约"}
          </button>
        )}
      </div>
    </div>
  );
}
