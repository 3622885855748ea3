// The root of the calendar: it owns the page's state, loads what the views
// show, runs the background cycles and decides what each side shows. Views
// and dialogs receive `AppView` and act through its callbacks.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, type JoinRequest, type MyTaskInvite, type SessionUserInfo } from "../lib/client";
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
import { addDays, startOfDay } from "../lib/dates";
import { readStartParams, type View } from "../lib/params";
import { isUnauthorized } from "../lib/request";
import {
  getCalViewPrefs,
  getHiddenMembers,
  getNotifyPrefs,
  getTheme,
  setCalViewPrefs,
  setHiddenMembers,
  setNotifyPrefs,
  setTheme as storeTheme,
  setToken,
  type CalViewPrefs,
  type NotifyPrefs,
  type ThemeChoice,
} from "../lib/storage";
import { applyTheme } from "../lib/theme";
import type { Member, Task } from "../lib/types";
import { useInboxCycle, useReminderCycle, useSyncCycle, useTaskInviteCycle } from "./cycles";
import { GoToDateDialog } from "./GoToDateDialog";
import { SignInGate, type GateIntent } from "./SignInGate";
import { SettingsDialog } from "../settings/SettingsDialog";
import { CalendarViews } from "./views";
import { AgentJoinedNotice } from "../dialogs/AgentDialogs";
import { CalendarSourcesDialog } from "../dialogs/CalendarSourcesDialog";
import { AboutDialog, ShortcutsDialog } from "../dialogs/HelpDialogs";
import { PlanReview } from "../dialogs/PlanReview";
import { ShareDialog } from "../dialogs/ShareDialog";
import { TaskWorkspace } from "../workspace/TaskWorkspace";

export const ACTION_ERROR_MS = 6_000;
export const RECENT_AGENT_MS = 8_000;
export const APP_VERSION = "0.1.0";

export type DialogName =
  | "palette"
  | "share"
  | "sources"
  | "about"
  | "theme"
  | "shortcuts"
  | "goto"
  | "settings"
  | "occurrence";

export interface Draft {
  startAt: number;
  endAt: number;
}

// What the views and dialogs see of the root.
export interface AppView {
  user: SessionUserInfo | null;
  members: Member[];
  membersShown: Member[];
  tasks: Task[];
  visibleTasks: Task[];
  selectedDay: Date;
  view: View;
  days: number;
  span: number;
  rangeStart: Date;
  rangeDays: number;
  openTaskId: string | null;
  openTask: Task | null;
  selectedIds: string[];
  loadError: string | null;
  actionError: string | null;
  sidebarOpen: boolean;
  panelOpen: boolean;
  searchOpen: boolean;
  searchQuery: string;
  draft: Draft | null;
  workspaceOpen: boolean;
  hiddenMembers: string[];
  theme: ThemeChoice;
  viewPrefs: CalViewPrefs;
  notifyPrefs: NotifyPrefs;
  recentAgent: string | null;
  dialog: DialogName | null;
  occurrenceQuestion: { seriesId: string; start: number } | null;
  settingsSection: string | null;
  calendarSources: unknown[];
  flash: { date: number; count: number } | null;
  selectDay(date: Date): void;
  pickDay(date: Date): void;
  setView(view: View): void;
  setDays(n: number): void;
  page(direction: 1 | -1): void;
  today(): void;
  openTaskById(id: string | null): void;
  select(id: string, additive: boolean): void;
  selectIds(ids: string[]): void;
  clearSelection(): void;
  startCreate(): void;
  startDraft(draft: Draft): void;
  createFromDraft(title: string): Promise<void>;
  cancelDraft(): void;
  meet(memberIds: string[]): Promise<void>;
  setMemberShown(id: string, shown: boolean): void;
  setHiddenMembers(ids: string[]): void;
  setSidebarOpen(open: boolean): void;
  setPanelOpen(open: boolean): void;
  setSearch(open: boolean, query?: string): void;
  setWorkspaceOpen(open: boolean): void;
  setTheme(theme: ThemeChoice): void;
  setViewPrefs(prefs: CalViewPrefs): void;
  setNotifyPrefs(prefs: NotifyPrefs): void;
  openDialog(name: DialogName | null, settingsSection?: string): void;
  showActionError(e: unknown): void;
  agentJoined(name: string): void;
  reload(): void;
  logout(): Promise<void>;
  createAccount(): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function CalendarApp() {
  const start = useMemo(() => readStartParams(location.search), []);

  const [members, setMembers] = useState<Member[]>([]);
  const [tasks, setTasks] = useState<Task[]>([]);
  const [ready, setReady] = useState(false);
  const [forced, setForced] = useState(false);
  const [intent, setIntent] = useState<GateIntent>("login");
  const [user, setUser] = useState<SessionUserInfo | null>(null);
  const [recentAgent, setRecentAgent] = useState<string | null>(null);
  const [selectedDay, setSelectedDay] = useState(start.day);
  const [view, setViewState] = useState<View>(start.view);
  const [days, setDaysState] = useState(start.days);
  const [openTaskId, setOpenTaskId] = useState<string | null>(null);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const [occurrenceQuestion, setOccurrenceQuestion] = useState<{ seriesId: string; start: number } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [reloadCounter, setReloadCounter] = useState(0);
  const [sidebarOpen, setSidebarOpen] = useState(start.sidebarOpen);
  const [panelOpen, setPanelOpen] = useState(start.panelOpen);
  const [actionError, setActionError] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchQuery, setSearchQuery] = useState("");
  const [draft, setDraft] = useState<Draft | null>(null);
  const [flash, setFlash] = useState<{ date: number; count: number } | null>(null);
  const [workspaceOpen, setWorkspaceOpen] = useState(false);
  const [hiddenMembers, setHidden] = useState<string[]>(getHiddenMembers);
  const [theme, setThemeState] = useState<ThemeChoice>(getTheme);
  const [viewPrefs, setViewPrefsState] = useState<CalViewPrefs>(getCalViewPrefs);
  const [notifyPrefs, setNotifyPrefsState] = useState<NotifyPrefs>(getNotifyPrefs);
  const [joinRequests, setJoinRequests] = useState<JoinRequest[]>([]);
  const [taskInvites, setTaskInvites] = useState<MyTaskInvite[]>([]);
  const [inboxToast, setInboxToast] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogName | null>(null);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const [calendarSources, setCalendarSources] = useState<unknown[]>([]);
  const [joinReload, setJoinReload] = useState(0);

  const openDialog = useCallback((name: DialogName | null, section?: string) => {
    setSettingsSection(name === "settings" ? (section ?? null) : null);
    setDialog(name);
  }, []);

  const span = spanDays(view, days);
  const range = useMemo(() => visibleRange(selectedDay, view, days), [selectedDay, view, days]);
  const rangeStartMs = range.start.getTime();
  const selectedDayStart = startOfDay(selectedDay).getTime();
  const userId = user?.id ?? null;

  // Loading: a later change supersedes an earlier load, whose answer is dropped.
  const loadSeq = useRef(0);
  useEffect(() => {
    const seq = ++loadSeq.current;
    const from = rangeStartMs;
    const to = addDays(new Date(rangeStartMs), range.days).getTime();
    Promise.all([api.members(), api.tasksInRange(from, to)])
      .then(([m, t]) => {
        if (seq !== loadSeq.current) return;
        setMembers(Array.isArray(m) ? m : []);
        setTasks(Array.isArray(t) ? t : []);
        setLoadError(null);
      })
      .catch((e) => {
        if (seq !== loadSeq.current) return;
        if (isUnauthorized(e)) {
          setToken(null);
          setIntent("login");
          setForced(true);
          setReady(false);
        } else {
          setLoadError(errorText(e));
        }
      });
  }, [rangeStartMs, range.days, reloadCounter, userId]);

  const reload = useCallback(() => setReloadCounter((n) => n + 1), []);

  useEffect(() => {
    if (!userId) {
      setJoinRequests([]);
      return;
    }
    let alive = true;
    api
      .joinRequests()
      .then((a) => alive && setJoinRequests(Array.isArray(a?.requests) ? a.requests : []))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [userId, reloadCounter, joinReload]);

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

  const actionTimer = useRef<ReturnType<typeof setTimeout>>();
  const showActionError = useCallback((e: unknown) => {
    clearTimeout(actionTimer.current);
    setActionError(errorText(e));
    actionTimer.current = setTimeout(() => setActionError(null), ACTION_ERROR_MS);
  }, []);
  const agentTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(
    () => () => {
      clearTimeout(actionTimer.current);
      clearTimeout(agentTimer.current);
    },
    [],
  );

  useEffect(() => applyTheme(theme), [theme]);

  const expanded = useMemo(() => expandTasks(tasks, new Date(selectedDayStart)), [tasks, selectedDayStart]);
  const membersShown = useMemo(() => membersWithVisibility(members, hiddenMembers), [members, hiddenMembers]);
  const shownTasks = useMemo(() => visibleTasks(expanded, members, hiddenMembers), [expanded, members, hiddenMembers]);
  const openTask = useMemo(() => tasks.find((t) => t.id === openTaskId) ?? null, [tasks, openTaskId]);

  useReminderCycle(tasks, notifyPrefs);
  useInboxCycle(userId, setInboxToast);
  useTaskInviteCycle(userId, setTaskInvites);
  useSyncCycle(reload);

  const openSettings = useCallback(() => openDialog("settings"), [openDialog]);
  useEffect(() => {
    const onOpen = (e: Event) => {
      const what = (e as CustomEvent<string>).detail;
      if (what === "palette") openDialog("palette");
      else if (what === "settings") openDialog("settings");
      else if (what === "settings-meeting") openDialog("settings", "general");
      else if (what === "shortcuts" || what === "sources" || what === "about") openDialog(what);
      else if (what === "quit" && isDesktop()) void shellBridge()?.invoke("plugin:window|close").catch(() => {});
    };
    window.addEventListener("tamrisk:open", onOpen);
    window.addEventListener("tamrisk:reload", reload);
    const stopShell = listenShellEvent("tamrisk-open-settings", openSettings);
    return () => {
      window.removeEventListener("tamrisk:open", onOpen);
      window.removeEventListener("tamrisk:reload", reload);
      stopShell();
    };
  }, [reload, openSettings, openDialog]);

  const clearSelection = () => {
    setSelectedIds([]);
    setOpenTaskId(null);
  };

  const app: AppView = {
    user,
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
    loadError,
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
    occurrenceQuestion,
    settingsSection,
    calendarSources,
    flash,
    selectDay: setSelectedDay,
    pickDay: (date) => {
      setSelectedDay(date);
      setFlash((f) => ({ date: startOfDay(date).getTime(), count: (f?.count ?? 0) + 1 }));
    },
    setView: setViewState,
    setDays: setDaysState,
    page: (direction) => setSelectedDay((d) => pageDay(d, view, days, direction)),
    today: () => setSelectedDay(new Date()),
    openTaskById: (id) => {
      if (id === null) return setOpenTaskId(null);
      const occurrence = splitOccurrenceId(id);
      if (occurrence) {
        const series = tasks.find((t) => t.id === occurrence.seriesId);
        if (series?.recurringRule) {
          setOccurrenceQuestion(occurrence);
          setDialog("occurrence");
          return;
        }
        return setOpenTaskId(occurrence.seriesId);
      }
      setOpenTaskId(id);
    },
    select: (id, additive) => {
      if (additive) return setSelectedIds((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
      if (selectedIds.length === 1 && selectedIds[0] === id) clearSelection();
      else setSelectedIds([id]);
    },
    selectIds: setSelectedIds,
    clearSelection,
    startCreate: () => app.startDraft(newEventSlot(selectedDay)),
    startDraft: (d) => {
      setDraft(d);
      setSearchOpen(false);
      setPanelOpen(true);
    },
    createFromDraft: async (title) => {
      const d = draft;
      setDraft(null);
      if (!d) return;
      try {
        await api.createTask({ title, startAt: d.startAt, endAt: d.endAt, allDay: false, origin: "me" });
        reload();
      } catch (e) {
        showActionError(e);
      }
    },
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
    setMemberShown: (id, shown) => {
      const next = shown ? hiddenMembers.filter((x) => x !== id) : hiddenMembers.includes(id) ? hiddenMembers : [...hiddenMembers, id];
      setHidden(next);
      setHiddenMembers(next);
    },
    setHiddenMembers: (ids) => {
      const next = [...new Set(ids)];
      setHidden(next);
      setHiddenMembers(next);
    },
    setSidebarOpen,
    setPanelOpen,
    setSearch: (open, query) => {
      setSearchOpen(open);
      if (query !== undefined) setSearchQuery(query);
    },
    setWorkspaceOpen,
    setTheme: (t) => {
      setThemeState(t);
      storeTheme(t);
    },
    setViewPrefs: (p) => {
      setViewPrefsState(p);
      setCalViewPrefs(p);
    },
    setNotifyPrefs: (p) => {
      setNotifyPrefsState(p);
      setNotifyPrefs(p);
    },
    openDialog,
    showActionError,
    agentJoined: (name) => {
      clearTimeout(agentTimer.current);
      setRecentAgent(name);
      agentTimer.current = setTimeout(() => setRecentAgent(null), RECENT_AGENT_MS);
      reload();
    },
    reload,
    logout: async () => {
      await api.logout().catch(() => {});
      setToken(null);
      setUser(null);
      setDialog(null);
      setForced(true);
      setReady(false);
    },
    createAccount: () => {
      setDialog(null);
      setIntent("bootstrap");
      setForced(true);
      setReady(false);
    },
  };

  const closeDialog = useCallback(() => setDialog(null), []);
  const gate = !ready || forced;
  const decideInvite = async (act: "accept" | "decline") => {
    const first = taskInvites[0];
    if (!first) return;
    try {
      await api.decideMyTaskInvite(first.id, act);
      reload();
    } catch (e) {
      showActionError(e);
    }
  };
  const decideJoin = async (accept: boolean) => {
    const first = joinRequests[0];
    if (!first) return;
    try {
      if (accept) {
        await api.acceptJoin(first.id);
        reload();
      } else {
        await api.declineJoin(first.id);
        setJoinReload((n) => n + 1);
      }
    } catch (e) {
      showActionError(e);
    }
  };
  const more = (n: number) => (n > 1 ? "（还有 " + (n - 1) + " 条）" : "");

  return (
    <div
      class="app"
      data-sidebar={String(sidebarOpen)}
      data-panel={String(panelOpen)}
      data-workspace-open={String(workspaceOpen && openTaskId !== null)}
    >
      <div class="banners">
        {inboxToast !== null && (
          <div class="toast inbox-toast" role="status">
            <span>{inboxToast}</span>
            <button type="button" aria-label="知道了" onClick={() => setInboxToast(null)}>
              ×
            </button>
          </div>
        )}
        {taskInvites.length > 0 && (
          <div class="bar invite-bar">
            <span>
              「{taskInvites[0]!.invitedBy}」邀请你参加「{taskInvites[0]!.title}」{more(taskInvites.length)}
            </span>
            <button type="button" onClick={() => void decideInvite("accept")}>
              参加
            </button>
            <button type="button" onClick={() => void decideInvite("decline")}>
              不参加
            </button>
          </div>
        )}
        {joinRequests.length > 0 && (
          <div class="bar join-bar">
            <span>
              「{joinRequests[0]!.requestedByName}」邀请你加入这个工作区{more(joinRequests.length)}
            </span>
            <button type="button" onClick={() => void decideJoin(true)}>
              同意加入
            </button>
            <button type="button" onClick={() => void decideJoin(false)}>
              拒绝
            </button>
          </div>
        )}
      </div>
      <CalendarViews app={app} />
      <div class="workspace-pane">
        {workspaceOpen && openTask && <TaskWorkspace task={openTask} onClose={() => setWorkspaceOpen(false)} />}
      </div>
      {dialog === "share" && <ShareDialog onClose={closeDialog} />}
      {dialog === "sources" && <CalendarSourcesDialog onClose={closeDialog} />}
      {dialog === "shortcuts" && <ShortcutsDialog onClose={closeDialog} />}
      {dialog === "about" && <AboutDialog version={APP_VERSION} onClose={closeDialog} />}
      {user?.isOwner && <AgentJoinedNotice key={user.id} onJoined={app.agentJoined} />}
      {user && <PlanReview key={user.id} onApplied={reload} />}
      {dialog === "goto" && (
        <GoToDateDialog
          onClose={() => setDialog(null)}
          onGo={(date) => {
            setSelectedDay(date);
            setDialog(null);
          }}
        />
      )}
      {dialog === "settings" && <SettingsDialog app={app} />}
      {gate && (
        <SignInGate
          forced={forced}
          intent={intent}
          invite={start.invite}
          onDone={(u) => {
            setUser(u);
            setForced(false);
            setReady(true);
          }}
          onOpenWithoutAccount={() => {
            setUser(null);
            setReady(true);
          }}
        />
      )}
    </div>
  );
}
