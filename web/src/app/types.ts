// What the views and dialogs see of the application root: its state and the
// actions that change it. Kept apart from the root itself so that a view
// importing these types does not import the root.
import type { SessionUserInfo } from "../lib/client";
import type { View } from "../lib/params";
import type { CalViewPrefs, NotifyPrefs, ThemeChoice } from "../lib/storage";
import type { Member, Task } from "../lib/types";

export type DialogName =
  | "palette"
  | "share"
  | "sources"
  | "about"
  | "theme"
  | "shortcuts"
  | "goto"
  | "settings";

export interface Draft {
  startAt: number;
  endAt: number;
}

// What the new-event panel hands back: every choice it shows as made.
export interface DraftChoices {
  title: string;
  allDay: boolean;
  status: NonNullable<Task["status"]>;
  note: string;
  recurringRule: string;
  meetingUrl: string;
  meetingNo: string;
}

// What a grid, the task list or the palette does to a task. On an
// occurrence of a repeating task the root first asks whether it is meant for
// that one occurrence or for the whole series.
export type TaskAction =
  | { kind: "open" }
  | { kind: "times"; startAt?: number; endAt?: number }
  | { kind: "color"; color: string }
  | { kind: "delete" }
  | { kind: "cut"; task: Task };

export interface OccurrenceQuestion {
  ids: string[]; // occurrence ids ("<series>@<start>")
  action: TaskAction;
}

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
  settingsSection: string | null;
  calendarSources: unknown[];
  flash: { date: number; count: number } | null;
  selectDay(date: Date): void;
  pickDay(date: Date): void;
  setView(view: View): void;
  setDays(n: number): void;
  showMonthFrom(first: Date): void;
  page(direction: 1 | -1): void;
  today(): void;
  openTaskById(id: string | null): void;
  act(ids: string[], action: TaskAction): void;
  select(id: string, additive: boolean): void;
  selectIds(ids: string[]): void;
  clearSelection(): void;
  startCreate(): void;
  startDraft(draft: Draft): void;
  createFromDraft(choices: DraftChoices): Promise<void>;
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
