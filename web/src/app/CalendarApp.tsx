// The root of the calendar: it owns the page's state, loads what the views
// show, runs the background cycles and decides what each side shows. The
// state lives in a few hooks (the calendar's data, the stored preferences,
// the action error); views and dialogs receive `AppView` and act through
// its callbacks.
import { useCallback, useEffect, useMemo, useState } from "preact/hooks";
import { api, type SessionUserInfo } from "../lib/client";
import { isDesktop, listenShellEvent, shellBridge } from "../lib/bridge";
import {
  expandTasks,
  membersWithVisibility,
  newEventSlot,
  pageDay,
  spanDays,
  splitOccurrenceId,
  visibleRange,
  visibleTasks,
} from "../lib/calendar";
import { startOfDay } from "../lib/dates";
import { readStartParams, type View } from "../lib/params";
import {
  hiddenMembersPreference,
  notifyPreference,
  themePreference,
  usePreference,
  viewPreference,
} from "../lib/preferences";
import { setToken } from "../lib/storage";
import { applyTheme } from "../lib/theme";
import { APP_VERSION } from "../lib/version";
import { runAction, runOnOccurrence, type OccurrenceScope } from "../grid/actions";
import type { AppView, DialogName, Draft, DraftChoices, OccurrenceQuestion, TaskAction } from "./types";
import { Banners } from "./Banners";
import { useInboxCycle, useReminderCycle, useSyncCycle } from "./cycles";
import { AppFrame } from "./AppFrame";
import { GoToDateDialog } from "./GoToDateDialog";
import { SignInGate, type GateIntent } from "./SignInGate";
import { useActionError } from "./useActionError";
import { useCalendarData } from "./useCalendarData";
import { SettingsDialog } from "../settings/SettingsDialog";
import { AgentJoinedNotice } from "../dialogs/AgentDialogs";
import { CalendarSourcesDialog } from "../dialogs/CalendarSourcesDialog";
import { AboutDialog, ShortcutsDialog } from "../dialogs/HelpDialogs";
import { OccurrenceDialog } from "../dialogs/OccurrenceDialog";
import { PlanReview } from "../dialogs/PlanReview";
import { ShareDialog } from "../dialogs/ShareDialog";
import { TaskWorkspace } from "../workspace/TaskWorkspace";

export const RECENT_AGENT_MS = 8_000;

// The sign-in state: whether the gate has let the page through, whether it
// is forced back, with what intent, and the signed-in user.
function useAccess() {
  const [ready, setReady] = useState(false);
  const [forced, setForced] = useState(false);
  const [intent, setIntent] = useState<GateIntent>("login");
  const [user, setUser] = useState<SessionUserInfo | null>(null);
  const toGate = useCallback((next?: GateIntent) => {
    if (next) setIntent(next);
    setForced(true);
    setReady(false);
  }, []);
  return { ready, forced, intent, user, setUser, setReady, setForced, toGate };
}

// The dialog shown (at most one) and the settings section to open at.
function useDialogs() {
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const openDialog = useCallback((name: DialogName | null, section?: string) => {
    setSettingsSection(name === "settings" ? (section ?? null) : null);
    setDialog(name);
  }, []);
  return { dialog, settingsSection, openDialog };
}

export function CalendarApp() {
  const start = useMemo(() => readStartParams(location.search), []);
  const access = useAccess();
  const { dialog, settingsSection, openDialog } = useDialogs();
  const [actionError, showActionError] = useActionError();
  const [theme, setTheme] = usePreference(themePreference);
  const [viewPrefs, setViewPrefs] = usePreference(viewPreference);
  const [notifyPrefs, setNotifyPrefs] = usePreference(notifyPreference);
  const [hiddenMembers, storeHiddenMembers] = usePreference(hiddenMembersPreference);

  const [selectedDay, setSelectedDay] = useState(start.day);
  const [view, setView] = useState<View>(start.view);
  const [days, setDays] = useState(start.days);
  const [monthFirst, setMonthFirst] = useState<number | null>(null);
  const [openTaskId, setOpenTaskId] = useState<string | null>(null);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [question, setQuestion] = useState<OccurrenceQuestion | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(start.sidebarOpen);
  const [panelOpen, setPanelOpen] = useState(start.panelOpen);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchQuery, setSearchQuery] = useState("");
  const [draft, setDraft] = useState<Draft | null>(null);
  const [flash, setFlash] = useState<{ date: number; count: number } | null>(null);
  const [workspaceOpen, setWorkspaceOpen] = useState(false);
  const [recentAgent, setRecentAgent] = useState<string | null>(null);
  const [calendarSources, setCalendarSources] = useState<unknown[]>([]);
  const [inboxText, setInboxText] = useState<string | null>(null);

  const span = spanDays(view, days);
  // The month grid tells the first day it shows (the week start, moved by
  // wheel paging); the load covers exactly its six weeks.
  const range = useMemo(() => {
    const shown = visibleRange(selectedDay, view, days);
    return view === "month" && monthFirst !== null ? { start: new Date(monthFirst), days: 42 } : shown;
  }, [selectedDay, view, days, monthFirst]);
  const userId = access.user?.id ?? null;
  const data = useCalendarData(range.start.getTime(), range.days, userId, () => {
    setToken(null);
    access.toGate("login");
  });
  const { members, tasks, reload } = data;

  // The settings get the calendar sources afresh each time they open.
  useEffect(() => {
    if (dialog !== "settings") return;
    let alive = true;
    api
      .listSources()
      .then((list) => alive && setCalendarSources(Array.isArray(list) ? list : []))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [dialog]);

  useEffect(() => {
    if (recentAgent === null) return;
    const timer = setTimeout(() => setRecentAgent(null), RECENT_AGENT_MS);
    return () => clearTimeout(timer);
  }, [recentAgent]);

  useEffect(() => applyTheme(theme), [theme]);

  const selectedDayStart = startOfDay(selectedDay).getTime();
  const expanded = useMemo(() => expandTasks(tasks, new Date(selectedDayStart)), [tasks, selectedDayStart]);
  const membersShown = useMemo(() => membersWithVisibility(members, hiddenMembers), [members, hiddenMembers]);
  const shownTasks = useMemo(() => visibleTasks(expanded, members, hiddenMembers), [expanded, members, hiddenMembers]);
  const openTask = useMemo(() => tasks.find((t) => t.id === openTaskId) ?? null, [tasks, openTaskId]);

  useReminderCycle(tasks, notifyPrefs);
  useInboxCycle(userId, setInboxText);
  useSyncCycle(reload);

  useEffect(() => {
    const onOpen = (e: Event) => {
      const what = (e as CustomEvent<string>).detail;
      if (what === "palette") openDialog("palette");
      else if (what === "settings") openDialog("settings");
      else if (what === "settings-meeting") openDialog("settings", "general");
      else if (what === "shortcuts" || what === "sources" || what === "about") openDialog(what);
      else if (what === "quit" && isDesktop()) void shellBridge()?.invoke("plugin:window|close").catch(() => {});
    };
    const openSettings = () => openDialog("settings");
    window.addEventListener("tamrisk:open", onOpen);
    window.addEventListener("tamrisk:reload", reload);
    const stopShell = listenShellEvent("tamrisk-open-settings", openSettings);
    return () => {
      window.removeEventListener("tamrisk:open", onOpen);
      window.removeEventListener("tamrisk:reload", reload);
      stopShell();
    };
  }, [reload, openDialog]);

  const clearSelection = () => {
    setSelectedIds([]);
    setOpenTaskId(null);
  };

  // Runs an action on task rows and then opens or reloads; a failure goes
  // to the action error.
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

  const answerQuestion = (scope: OccurrenceScope | null) => {
    const q = question;
    setQuestion(null);
    if (!q || scope === null) return;
    const seen = new Set<string>();
    const work = q.ids.flatMap((id) => {
      const series = seriesOf(id)!;
      // The whole series takes one action however many of its occurrences are chosen.
      if (scope === "series" && seen.has(series.id)) return [];
      seen.add(series.id);
      return [runOnOccurrence(series, id, q.action, scope)];
    });
    void settle(Promise.all(work));
  };

  const startDraft = (d: Draft) => {
    setDraft(d);
    setSearchOpen(false);
    setPanelOpen(true);
  };

  const app: AppView = {
    user: access.user,
    members,
    membersShown,
    tasks,
    visibleTasks: shownTasks,
    selectedDay,
    view,
    days,
    span,
    rangeStart: range.start,
    rangeDays: range.days,
    openTaskId,
    openTask,
    selectedIds,
    loadError: data.loadError,
    actionError,
    sidebarOpen,
    panelOpen,
    searchOpen,
    searchQuery,
    draft,
    workspaceOpen,
    hiddenMembers,
    theme,
    viewPrefs,
    notifyPrefs,
    recentAgent,
    dialog,
    settingsSection,
    calendarSources,
    flash,
    selectDay: setSelectedDay,
    pickDay: (date) => {
      setSelectedDay(date);
      setFlash((f) => ({ date: startOfDay(date).getTime(), count: (f?.count ?? 0) + 1 }));
    },
    setView: (next) => {
      if (next !== "month") setMonthFirst(null);
      setView(next);
    },
    setDays,
    showMonthFrom: (first) => setMonthFirst(first.getTime()),
    page: (direction) => setSelectedDay((d) => pageDay(d, view, days, direction)),
    today: () => setSelectedDay(new Date()),
    openTaskById: (id) => (id === null ? setOpenTaskId(null) : act([id], { kind: "open" })),
    act,
    select: (id, additive) => {
      if (additive) return setSelectedIds((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
      if (selectedIds.length === 1 && selectedIds[0] === id) clearSelection();
      else setSelectedIds([id]);
    },
    selectIds: setSelectedIds,
    clearSelection,
    // A task open in the panel keeps it: the new event waits until it closes.
    startCreate: () => {
      if (openTask === null) startDraft(newEventSlot(selectedDay));
    },
    startDraft,
    createFromDraft: (choices) => createFromDraft(draft, choices),
    cancelDraft: () => setDraft(null),
    meet: async (ids) => {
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
        setPanelOpen(true);
        reload();
      } catch (e) {
        showActionError(e);
      }
    },
    setMemberShown: (id, shown) =>
      storeHiddenMembers(shown ? hiddenMembers.filter((x) => x !== id) : hiddenMembers.includes(id) ? hiddenMembers : [...hiddenMembers, id]),
    setHiddenMembers: (ids) => storeHiddenMembers([...new Set(ids)]),
    setSidebarOpen,
    setPanelOpen,
    setSearch: (open, query) => {
      setSearchOpen(open);
      if (query !== undefined) setSearchQuery(query);
    },
    setWorkspaceOpen,
    setTheme,
    setViewPrefs,
    setNotifyPrefs,
    openDialog,
    showActionError,
    agentJoined: (name) => {
      setRecentAgent(name);
      reload();
    },
    reload,
    logout: async () => {
      await api.logout().catch(() => {});
      setToken(null);
      access.setUser(null);
      openDialog(null);
      access.toGate();
    },
    createAccount: () => {
      openDialog(null);
      access.toGate("bootstrap");
    },
  };

  // The new event with every choice of its panel: the fields a new task
  // takes, then one update with those only an existing task takes.
  async function createFromDraft(d: Draft | null, choices: DraftChoices) {
    setDraft(null);
    if (!d) return;
    try {
      const note = choices.note.trim() === "" ? {} : { note: choices.note };
      const task = await api.createTask({ title: choices.title, startAt: d.startAt, endAt: d.endAt, allDay: choices.allDay, origin: "me", ...note });
      const later: Record<string, unknown> = {};
      if (choices.status !== "todo") later.status = choices.status;
      if (choices.recurringRule !== "") later.recurringRule = choices.recurringRule;
      if (choices.meetingUrl !== "") Object.assign(later, { meetingUrl: choices.meetingUrl, meetingNo: choices.meetingNo });
      if (Object.keys(later).length > 0) await api.patchTask(task.id, { ...later, baseVersion: task.version });
    } catch (e) {
      showActionError(e);
    }
    reload();
  }

  const closeDialog = useCallback(() => openDialog(null), [openDialog]);
  const gate = !access.ready || access.forced;

  return (
    <div
      class="app"
      data-sidebar={String(sidebarOpen)}
      data-panel={String(panelOpen)}
      data-workspace-open={String(workspaceOpen && openTaskId !== null)}
    >
      <Banners
        userId={userId}
        reloadCount={data.reloadCount}
        inboxText={inboxText}
        closeInbox={() => setInboxText(null)}
        reload={reload}
        onError={showActionError}
      />
      <AppFrame app={app} />
      <div class="workspace-pane">
        {workspaceOpen && openTask && <TaskWorkspace task={openTask} onClose={() => setWorkspaceOpen(false)} />}
      </div>
      {question && <OccurrenceDialog action={question.action} onAnswer={answerQuestion} />}
      {dialog === "share" && <ShareDialog onClose={closeDialog} />}
      {dialog === "sources" && <CalendarSourcesDialog onClose={closeDialog} />}
      {dialog === "shortcuts" && <ShortcutsDialog onClose={closeDialog} />}
      {dialog === "about" && <AboutDialog version={APP_VERSION} onClose={closeDialog} />}
      {access.user?.isOwner && <AgentJoinedNotice key={access.user.id} onJoined={app.agentJoined} />}
      {access.user && <PlanReview key={access.user.id} onApplied={reload} />}
      {dialog === "goto" && (
        <GoToDateDialog
          onClose={closeDialog}
          onGo={(date) => {
            setSelectedDay(date);
            closeDialog();
          }}
        />
      )}
      {dialog === "settings" && <SettingsDialog app={app} />}
      {gate && (
        <SignInGate
          forced={access.forced}
          intent={access.intent}
          invite={start.invite}
          onDone={(u) => {
            access.setUser(u);
            access.setForced(false);
            access.setReady(true);
          }}
          onOpenWithoutAccount={() => {
            access.setUser(null);
            access.setReady(true);
          }}
        />
      )}
    </div>
  );
}
