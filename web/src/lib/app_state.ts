// What the views and dialogs see of the application root, in slices: each
// slice is held by one hook of the root and changes on its own. They sit
// on the lowest floor, beside the API's records, so that the views and
// dialogs below the root name them without importing anything above.
import type { SessionUserInfo } from "./client";
import type { View } from "./params";
import type { CalViewPrefs, NotifyPrefs, ThemeChoice } from "./storage";
import type { Member, Task } from "./types";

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

// What the user answered about an occurrence: that one only, or the series.
export type OccurrenceScope = "one" | "series";

export interface OccurrenceQuestion {
  ids: string[]; // occurrence ids ("<series>@<start>")
  action: TaskAction;
}

// Where the calendar stands: the chosen day, the view, the span of days it
// shows and the range loaded for it.
export interface CalendarPlace {
  selectedDay: Date;
  view: View;
  days: number;
  span: number;
  rangeStart: Date;
  rangeDays: number;
  // The day picked in the mini month, counted so that picking it again
  // flashes it again.
  flash: { date: number; count: number } | null;
  selectDay(date: Date): void;
  pickDay(date: Date): void;
  setView(view: View): void;
  setDays(n: number): void;
  showMonthFrom(first: Date): void;
  page(direction: 1 | -1): void;
  today(): void;
}

// The chosen chips and the task open in the panel.
export interface Selection {
  selectedIds: string[];
  openTaskId: string | null;
  select(id: string, additive: boolean): void;
  selectIds(ids: string[]): void;
  clearSelection(): void;
}

// Which sides of the frame are shown, the search in the right panel and the
// new event being drafted there.
export interface Panels {
  sidebarOpen: boolean;
  panelOpen: boolean;
  searchOpen: boolean;
  searchQuery: string;
  workspaceOpen: boolean;
  draft: Draft | null;
  setSidebarOpen(open: boolean): void;
  setPanelOpen(open: boolean): void;
  setSearch(open: boolean, query?: string): void;
  setWorkspaceOpen(open: boolean): void;
  startDraft(draft: Draft): void;
  cancelDraft(): void;
}

// The preferences kept in the browser between visits.
export interface StoredPrefs {
  theme: ThemeChoice;
  viewPrefs: CalViewPrefs;
  notifyPrefs: NotifyPrefs;
  hiddenMembers: string[];
  setTheme(theme: ThemeChoice): void;
  setViewPrefs(prefs: CalViewPrefs): void;
  setNotifyPrefs(prefs: NotifyPrefs): void;
  setMemberShown(id: string, shown: boolean): void;
  setHiddenMembers(ids: string[]): void;
}

// What the calendar shows: the loaded members and tasks, the tasks after
// repeats are expanded and hidden members left out, and the open task.
export interface Shown {
  members: Member[];
  membersShown: Member[];
  tasks: Task[];
  visibleTasks: Task[];
  openTask: Task | null;
  loadError: string | null;
  recentAgent: string | null;
  reload(): void;
}

// What the user does to tasks, and the error line of a failed action.
export interface TaskCommands {
  actionError: string | null;
  showActionError(e: unknown): void;
  act(ids: string[], action: TaskAction): void;
  openTaskById(id: string | null): void;
  // A search result, which may lie far outside the loaded days: it opens as
  // found, and the calendar moves to its day.
  openFoundTask(task: Task): void;
  startCreate(): void;
  createFromDraft(choices: DraftChoices): Promise<void>;
  meet(memberIds: string[]): Promise<void>;
  agentJoined(name: string): void;
}

// The signed-in user and the way back to the sign-in gate.
export interface Account {
  user: SessionUserInfo | null;
  logout(): Promise<void>;
  createAccount(): void;
}

// The dialog shown (at most one) and the settings section to open at.
export interface Dialogs {
  dialog: DialogName | null;
  settingsSection: string | null;
  openDialog(name: DialogName | null, settingsSection?: string): void;
}

// Every slice the root holds. A view declares the few members it reads
// (`Pick<AppState, ...>`) and the frame hands it the slices they come from.
export type AppState = CalendarPlace & Selection & Panels & StoredPrefs & Shown & TaskCommands & Account & Dialogs;

// The slices as the root holds them, for the frame and for the modules that
// reach across several (the shortcuts, the palette's commands).
export interface AppSlices {
  place: CalendarPlace;
  selection: Selection;
  panels: Panels;
  prefs: StoredPrefs;
  shown: Shown;
  commands: TaskCommands;
  account: Account;
  dialogs: Dialogs;
}
