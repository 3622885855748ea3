// The root's background work: reminders, the inbox, task invitations and
// the sync cycle. Each runs on timers, swallows its failures until its next
// pass and stops when the root goes away or the sign-in state changes.
import { useEffect, useRef } from "preact/hooks";
import { api, type MyTaskInvite } from "../lib/client";
import { notify } from "../lib/notify";
import { dueReminders, inboxEventText, reminderAllowance } from "../lib/reminders";
import { writeCount } from "../lib/request";
import {
  getInboxCursor,
  getNotifyHour,
  getNotifySent,
  setInboxCursor,
  setNotifyHour,
  setNotifySent,
  type NotifyPrefs,
} from "../lib/storage";
import type { Task } from "../lib/types";

export const REMINDER_PAUSE_MS = 20_000;
export const INBOX_EVERY_MS = 20_000;
export const INVITES_EVERY_MS = 20_000;
export const SYNC_FIRST_MS = 4_000;
export const SYNC_VISIBLE_MS = 10_000;
export const SYNC_HIDDEN_MS = 60_000;

// Keeps the latest value where timers can read it without restarting.
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export async function reminderPass(tasks: readonly Task[], prefs: NotifyPrefs, now = Date.now()): Promise<void> {
  const sent = getNotifySent(now);
  const due = dueReminders(tasks, prefs, sent, now);
  if (due.length === 0) return;
  const hour = getNotifyHour(now);
  const allowed = reminderAllowance(hour.length);
  if (allowed === 0) return;
  for (const reminder of due.slice(0, allowed)) {
    await notify(reminder.title, reminder.body);
    sent[reminder.key] = now;
    hour.push(now);
  }
  setNotifySent(sent);
  setNotifyHour(hour);
}

export function useReminderCycle(tasks: readonly Task[], prefs: NotifyPrefs): void {
  const latest = useLatest({ tasks, prefs });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let alive = true;
    const pass = async () => {
      try {
        await reminderPass(latest.current.tasks, latest.current.prefs);
      } catch {
        /* the next pass tries again */
      }
      if (alive) timer = setTimeout(pass, REMINDER_PAUSE_MS);
    };
    void pass();
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);
}

// One pass of the inbox: the events oldest first, each shown and notified,
// then the cursor moved to the server's time.
export async function inboxPass(onText: (text: string) => void): Promise<void> {
  const cursor = getInboxCursor();
  const answer = await api.inboxEvents(cursor);
  const events = Array.isArray(answer?.events) ? [...answer.events].reverse() : [];
  for (const event of events) {
    const text = inboxEventText(event);
    onText(text);
    void notify("Tamrisk", text);
  }
  if (typeof answer?.now === "number" && answer.now > cursor) setInboxCursor(answer.now);
}

export function useInboxCycle(signedIn: string | null, onText: (text: string) => void): void {
  const show = useLatest(onText);
  useEffect(() => {
    if (!signedIn) return;
    let alive = true;
    const pass = () =>
      inboxPass((text) => alive && show.current(text)).catch(() => {
        /* swallowed until the next pass */
      });
    void pass();
    const timer = setInterval(pass, INBOX_EVERY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [signedIn]);
}

export function useTaskInviteCycle(signedIn: string | null, onList: (invites: MyTaskInvite[]) => void): void {
  const set = useLatest(onList);
  useEffect(() => {
    if (!signedIn) return;
    let alive = true;
    const pass = () =>
      api
        .myTaskInvites()
        .then((answer) => alive && set.current(Array.isArray(answer?.invites) ? answer.invites : []))
        .catch(() => {});
    void pass();
    const timer = setInterval(pass, INVITES_EVERY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [signedIn]);
}

export interface SyncMemory {
  pushedAt: number; // the write count of the last successful push
}

// One pass of the sync cycle: push when something was written, then pull.
export async function syncPass(memory: SyncMemory, reload: () => void): Promise<void> {
  const status = await api.syncStatus();
  if (!status?.groupId) return;
  const count = writeCount();
  if (count !== memory.pushedAt) {
    await api.syncPush();
    memory.pushedAt = count;
  }
  const merged = await api.syncPull();
  if ((merged?.inserted ?? 0) + (merged?.updated ?? 0) + (merged?.deleted ?? 0) > 0) reload();
}

export function useSyncCycle(reload: () => void): void {
  const latest = useLatest(reload);
  useEffect(() => {
    const memory: SyncMemory = { pushedAt: writeCount() };
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = async () => {
      try {
        await syncPass(memory, () => latest.current());
      } catch {
        /* a failed push is simply made again at the next pass */
      }
      if (!alive) return;
      timer = setTimeout(pass, document.visibilityState === "hidden" ? SYNC_HIDDEN_MS : SYNC_VISIBLE_MS);
    };
    timer = setTimeout(pass, SYNC_FIRST_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, []);
}
