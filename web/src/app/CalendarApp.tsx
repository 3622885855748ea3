// The root of the calendar: it holds the page's state in a few hooks, each
// one slice (where the calendar stands, the selection, the panels, the
// stored preferences, the loaded data, the task commands, the dialogs and
// the account), runs the background cycles and decides what each side
// shows. The frame hands every view the slices it reads.
import { useCallback, useMemo, useState } from "preact/hooks";
import { expandTasks, membersWithVisibility, visibleTasks } from "../lib/calendar";
import { startOfDay } from "../lib/dates";
import { readStartParams } from "../lib/params";
import { setToken } from "../lib/storage";
import { APP_VERSION } from "../lib/version";
import type { Shown } from "../lib/app_state";
import type { Task } from "../lib/types";
import { Banners } from "./Banners";
import { useInboxCycle, useReminderCycle, useSyncCycle } from "./cycles";
import { AppFrame } from "./AppFrame";
import { GoToDateDialog } from "./GoToDateDialog";
import { SignInGate } from "./SignInGate";
import { useAccess } from "./useAccess";
import { useCalendarData } from "./useCalendarData";
import { useCalendarPlace } from "./useCalendarPlace";
import { useDialogs, useOpenRequests } from "./useDialogs";
import { usePanels } from "./usePanels";
import { useSelection } from "./useSelection";
import { useStoredPrefs } from "./useStoredPrefs";
import { useRecentAgent, useTaskCommands } from "./useTaskCommands";
import { SettingsDialog } from "../settings/SettingsDialog";
import { AgentJoinedNotice } from "../dialogs/AgentDialogs";
import { CalendarSourcesDialog } from "../dialogs/CalendarSourcesDialog";
import { AboutDialog, ShortcutsDialog } from "../dialogs/HelpDialogs";
import { OccurrenceDialog } from "../dialogs/OccurrenceDialog";
import { PlanReview } from "../dialogs/PlanReview";
import { ShareDialog } from "../dialogs/ShareDialog";
import { TaskWorkspace } from "../workspace/TaskWorkspace";

export function CalendarApp() {
  const start = useMemo(() => readStartParams(location.search), []);
  const place = useCalendarPlace(start);
  const panels = usePanels(start);
  const prefs = useStoredPrefs();
  const [selection, setOpenTaskId] = useSelection();
  const [recentAgent, setRecentAgent] = useRecentAgent();
  const [inboxText, setInboxText] = useState<string | null>(null);
  // A task opened from a search result far from the shown days, shown as
  // found until the load of its day brings its row.
  const [foundTask, setFoundTask] = useState<Task | null>(null);

  const dialogs = useDialogs();
  const closeDialogs = useCallback(() => dialogs.openDialog(null), [dialogs.openDialog]);
  const access = useAccess(closeDialogs);
  const userId = access.account.user?.id ?? null;
  const data = useCalendarData(place.rangeStart.getTime(), place.rangeDays, userId, () => {
    setToken(null);
    access.toGate("login");
  });
  const { members, tasks, takenOut, reload } = data;
  useOpenRequests(dialogs.openDialog, reload);

  const selectedDayStart = startOfDay(place.selectedDay).getTime();
  const expanded = useMemo(() => expandTasks(tasks, new Date(selectedDayStart), takenOut), [tasks, selectedDayStart, takenOut]);
  const shown = useMemo<Shown>(
    () => ({
      members,
      tasks,
      membersShown: membersWithVisibility(members, prefs.hiddenMembers),
      visibleTasks: visibleTasks(expanded, members, prefs.hiddenMembers),
      openTask: tasks.find((t) => t.id === selection.openTaskId) ?? (foundTask?.id === selection.openTaskId ? foundTask : null),
      loadError: data.loadError,
      recentAgent,
      reload,
    }),
    [members, tasks, expanded, prefs.hiddenMembers, selection.openTaskId, foundTask, data.loadError, recentAgent, reload],
  );
  const { commands, answerQuestion, question } = useTaskCommands({
    tasks,
    members,
    selectedDay: place.selectedDay,
    panels,
    setOpenTaskId,
    holdFoundTask: setFoundTask,
    selectDay: place.selectDay,
    setRecentAgent,
    reload,
  });

  useReminderCycle(tasks, prefs.notifyPrefs);
  useInboxCycle(userId, setInboxText);
  useSyncCycle(reload);

  const user = access.account.user;
  const openTask = shown.openTask;
  return (
    <div
      class="app"
      data-sidebar={String(panels.sidebarOpen)}
      data-panel={String(panels.panelOpen)}
      data-workspace-open={String(panels.workspaceOpen && selection.openTaskId !== null)}
    >
      <Banners
        userId={userId}
        reloadCount={data.reloadCount}
        inboxText={inboxText}
        closeInbox={() => setInboxText(null)}
        reload={reload}
        onError={commands.showActionError}
      />
      <AppFrame
        place={place}
        selection={selection}
        panels={panels}
        prefs={prefs}
        shown={shown}
        commands={commands}
        account={access.account}
        dialogs={dialogs}
      />
      <div class="workspace-pane">
        {panels.workspaceOpen && openTask && <TaskWorkspace task={openTask} onClose={() => panels.setWorkspaceOpen(false)} />}
      </div>
      {question && <OccurrenceDialog action={question.action} onAnswer={(scope) => answerQuestion(question, scope)} />}
      {dialogs.dialog === "share" && <ShareDialog onClose={closeDialogs} />}
      {dialogs.dialog === "sources" && <CalendarSourcesDialog onClose={closeDialogs} onChanged={reload} />}
      {dialogs.dialog === "shortcuts" && <ShortcutsDialog onClose={closeDialogs} />}
      {dialogs.dialog === "about" && <AboutDialog version={APP_VERSION} onClose={closeDialogs} />}
      {user?.isOwner && <AgentJoinedNotice key={user.id} onJoined={commands.agentJoined} />}
      {user && <PlanReview key={user.id} onApplied={reload} />}
      {dialogs.dialog === "goto" && (
        <GoToDateDialog
          onClose={closeDialogs}
          onGo={(date) => {
            place.selectDay(date);
            closeDialogs();
          }}
        />
      )}
      {dialogs.dialog === "settings" && (
        <SettingsDialog {...dialogs} {...prefs} {...shown} {...access.account} />
      )}
      {access.gateShown && (
        <SignInGate
          forced={access.forced}
          intent={access.intent}
          invite={start.invite}
          onDone={access.signedIn}
          onOpenWithoutAccount={access.withoutAccount}
        />
      )}
    </div>
  );
}
