// What the user does to tasks from the grids, the lists and the palette. An
// action on an occurrence of a repeating task first asks whether it is meant
// for that occurrence or the whole series; the answer runs it. Every action
// ends in a reload, and a failure goes to the action error.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { TaskPatch } from "../lib/bodies";
import { api } from "../lib/client";
import { newEventSlot, splitOccurrenceId } from "../lib/calendar";
import { startOfDay } from "../lib/dates";
import type { Member, Task } from "../lib/types";
import { runAction, runOnOccurrence } from "../grid/actions";
import type { DraftChoices, OccurrenceQuestion, OccurrenceScope, Panels, TaskAction, TaskCommands } from "../lib/app_state";
import { useActionError } from "./useActionError";

export const RECENT_AGENT_MS = 8_000;

// The agent that joined last, shown in the member list for a few seconds.
export function useRecentAgent(): [string | null, (name: string | null) => void] {
  const [recentAgent, setRecentAgent] = useState<string | null>(null);
  useEffect(() => {
    if (recentAgent === null) return;
    const timer = setTimeout(() => setRecentAgent(null), RECENT_AGENT_MS);
    return () => clearTimeout(timer);
  }, [recentAgent]);
  return [recentAgent, setRecentAgent];
}

interface Needs {
  tasks: Task[];
  members: Member[];
  selectedDay: Date;
  panels: Panels;
  setOpenTaskId(id: string | null): void;
  // Shows a task found outside the loaded rows until they bring it.
  holdFoundTask(task: Task): void;
  selectDay(date: Date): void;
  setRecentAgent(name: string): void;
  reload(): void;
}

export function useTaskCommands({ tasks, members, selectedDay, panels, setOpenTaskId, holdFoundTask, selectDay, setRecentAgent, reload }: Needs) {
  const [actionError, showActionError] = useActionError();
  const [question, setQuestion] = useState<OccurrenceQuestion | null>(null);

  const commands = useMemo(() => {
    // Runs an action on task rows and then opens or reloads.
    const settle = (work: Promise<(string | null)[]>) =>
      work.then(
        (opened) => {
          const id = opened.find((x) => x !== null);
          if (id) setOpenTaskId(id);
          reload();
        },
        (e) => {
          showActionError(e);
          reload();
        },
      );

    const seriesOf = (id: string) => {
      const occ = splitOccurrenceId(id);
      const series = occ ? tasks.find((t) => t.id === occ.seriesId) : undefined;
      return series?.recurringRule ? series : null;
    };

    const act = (ids: string[], action: TaskAction) => {
      const occurrences = ids.filter((id) => seriesOf(id) !== null);
      const plain = ids.filter((id) => seriesOf(id) === null).map((id) => splitOccurrenceId(id)?.seriesId ?? id);
      if (action.kind === "open" && plain.length > 0) return setOpenTaskId(plain[0]!);
      if (plain.length > 0) void settle(Promise.all(plain.map((id) => runAction(id, action))));
      if (occurrences.length > 0) setQuestion({ ids: occurrences, action });
    };

    const answerQuestion = (q: OccurrenceQuestion, scope: OccurrenceScope | null) => {
      setQuestion(null);
      if (scope === null) return;
      const seen = new Set<string>();
      const work = q.ids.flatMap((id) => {
        const series = seriesOf(id);
        if (!series) return [];
        // The whole series takes one action however many of its occurrences are chosen.
        if (scope === "series" && seen.has(series.id)) return [];
        seen.add(series.id);
        return [runOnOccurrence(series, id, q.action, scope)];
      });
      void settle(Promise.all(work));
    };

    // The new event with every choice of its panel: the fields a new task
    // takes, then one update with those only an existing task takes.
    const createFromDraft = async (choices: DraftChoices) => {
      const d = panels.draft;
      panels.cancelDraft();
      if (!d) return;
      try {
        const note = choices.note.trim() === "" ? {} : { note: choices.note };
        const task = await api.createTask({ title: choices.title, startAt: d.startAt, endAt: d.endAt, allDay: choices.allDay, origin: "me", ...note });
        const later: TaskPatch = {};
        if (choices.status !== "todo") later.status = choices.status;
        if (choices.recurringRule !== "") later.recurringRule = choices.recurringRule;
        if (choices.meetingUrl !== "") Object.assign(later, { meetingUrl: choices.meetingUrl, meetingNo: choices.meetingNo });
        if (Object.keys(later).length > 0) await api.patchTask(task.id, { ...later, baseVersion: task.version });
      } catch (e) {
        showActionError(e);
      }
      reload();
    };

    const meet = async (ids: string[]) => {
      const startAt = selectedDay.getTime() + 86_400_000;
      const names = members.filter((m) => ids.includes(m.id)).map((m) => m.displayName);
      try {
        const task = await api.createTask({
          title: "与" + names.join("、") + "会面",
          startAt,
          endAt: startAt + 3_600_000,
          participants: ids,
        });
        setOpenTaskId(task.id);
        panels.setPanelOpen(true);
        reload();
      } catch (e) {
        showActionError(e);
      }
    };

    const commands: TaskCommands = {
      actionError,
      showActionError,
      act,
      openTaskById: (id) => (id === null ? setOpenTaskId(null) : act([id], { kind: "open" })),
      openFoundTask: (task) => {
        holdFoundTask(task);
        if (typeof task.startAt === "number") selectDay(startOfDay(new Date(task.startAt)));
        setOpenTaskId(task.id);
      },
      // A task open in the panel gives way to the new event; the field being
      // typed into there saves itself as the task goes.
      startCreate: () => {
        setOpenTaskId(null);
        panels.startDraft(newEventSlot(selectedDay));
      },
      createFromDraft,
      meet,
      agentJoined: (name) => {
        setRecentAgent(name);
        reload();
      },
    };
    return { commands, answerQuestion };
  }, [tasks, members, selectedDay, panels, actionError, showActionError, setOpenTaskId, holdFoundTask, selectDay, setRecentAgent, reload]);

  return { ...commands, question };
}
