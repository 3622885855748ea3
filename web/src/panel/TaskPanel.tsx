// The task panel: one task edited in place, every change sent at once as a
// partial update, or a draft about to be created. Docked in the right-hand
// panel, or a floating card over the calendar while that panel is hidden.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AppState, Draft } from "../lib/app_state";
import { api } from "../lib/client";
import { isConflict } from "../lib/request";
import { usePatches } from "./usePatches";
import { hhmm } from "../lib/dates";
import { STATUSES, dateRowText, durationText, shownSpan, sourceLabel, titleToSend, type TaskInvite } from "../lib/task_panel";
import type { Member, Task } from "../lib/types";
import { MeetingField } from "./MeetingField";
import { Participants } from "./Participants";
import { PlaceFields } from "./PlaceFields";
import { RepeatChip } from "./RepeatChip";
import { SessionThread } from "./SessionThread";
import { useCardDrag } from "./useCardDrag";
import { useTaskText } from "./useTaskText";
import "../styles/panel.css";
import { errorText } from "../lib/errors";
import { isComposingKey, useFocusOnShow, useWindowKeydown } from "../lib/keys";
import { escapeTakenAbove, isEditableTarget } from "../lib/shortcuts";

export type TaskPanelProps = Pick<AppState, "cancelDraft" | "createFromDraft" | "draft" | "members" | "openTask" | "openTaskById" | "panelOpen" | "reload" | "setPanelOpen" | "setWorkspaceOpen" | "showActionError" | "user">;

type Status = NonNullable<Task["status"]>;

export function TaskPanel(app: TaskPanelProps) {
  if (app.draft) return <PanelBody key="draft" {...app} draft={app.draft} task={null} />;
  if (app.openTask) return <PanelBody key={app.openTask.id} {...app} draft={null} task={app.openTask} />;
  return null;
}

interface BodyProps extends TaskPanelProps {
  draft: Draft | null;
  task: Task | null;
}

// Everything below is remounted for each task (keyed by its id), so nothing
// opened or typed for one task acts on another, and late answers are dropped.
function PanelBody(app: BodyProps) {
  const { draft, task } = app;
  const viewing = task !== null;
  const titleField = useTaskText(task?.title ?? "");
  const noteField = useTaskText(task?.note ?? "");
  const title = titleField.text;
  const note = noteField.text;
  const [allDay, setAllDay] = useState(task?.allDay ?? false);
  const [status, setStatus] = useState<Status>(task?.status ?? "todo");
  // The chips show the task as loaded too, once a load brings a change.
  useEffect(() => {
    if (task) setAllDay(task.allDay ?? false);
  }, [task?.allDay]);
  useEffect(() => {
    if (task) setStatus(task.status ?? "todo");
  }, [task?.status]);
  // A new event keeps its rule and pasted meeting here until it is created.
  const [draftRule, setDraftRule] = useState("");
  const [draftMeeting, setDraftMeeting] = useState({ meetingUrl: "", meetingNo: "" });
  const [invites, setInvites] = useState<TaskInvite[]>([]);
  const alive = useRef(true);
  const editingTitle = useRef(false);
  const titleInput = useRef<HTMLInputElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const floating = viewing && !app.panelOpen;
  const { dragX, headHandlers } = useCardDrag(card, () => app.setPanelOpen(true));

  const reloadInvites = async () => {
    if (!task) return;
    try {
      const answer = await api.taskInvites(task.id);
      if (alive.current) setInvites(Array.isArray(answer?.invites) ? answer!.invites! : []);
    } catch {
      /* an empty list stays */
    }
  };

  useFocusOnShow(titleInput, !viewing);
  useEffect(() => {
    alive.current = true;
    void reloadInvites();
    return () => {
      alive.current = false;
    };
  }, []);

  const changed = () => app.reload();
  const failed = (message: string) => app.showActionError(message);
  const patch = usePatches(task, changed, (e) => {
    failed(errorText(e));
    // Refused because someone else changed the task: show what they made.
    if (isConflict(e)) changed();
  });

  const span = shownSpan(draft ? draft.startAt : task?.startAt, draft ? draft.endAt : task?.endAt, Date.now());
  const rule = task ? (task.recurringRule ?? "") : draftRule;

  const endTitleEdit = () => {
    if (!task || !editingTitle.current) return;
    editingTitle.current = false;
    const next = titleToSend(title, task.title);
    if (title.trim() === "") titleField.reset();
    else if (next === null) titleField.left();
    else {
      titleField.type(next);
      void patch({ title: next });
    }
  };
  const create = () => {
    const t = title.trim();
    if (t !== "") void app.createFromDraft({ title: t, allDay, status, note, recurringRule: draftRule, ...draftMeeting });
  };

  // A task that gives way (to a new event, to another task, to Escape) keeps
  // what is being typed into it: the field loses the focus, and so saves,
  // before it leaves the page (browsers differ on telling a removed field).
  useEffect(
    () => () => {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && card.current?.contains(focused)) focused.blur();
    },
    [],
  );

  // Escape closes the task, unless something over it (a dialog, a menu) or
  // the field it was pressed in took it; a text field elsewhere (the
  // workspace's document, the search) keeps its Escape to itself.
  const close = () => app.openTaskById(null);
  useWindowKeydown(
    viewing &&
      ((e) => {
        if (e.key !== "Escape" || e.defaultPrevented || isComposingKey(e) || escapeTakenAbove()) return;
        if (isEditableTarget(e.target) && !card.current?.contains(e.target as Node)) return;
        close();
      }),
  );

  const onTitleKey = (e: KeyboardEvent) => {
    if (isComposingKey(e)) return;
    if (e.key === "Enter") {
      e.preventDefault();
      if (!viewing) return create();
      endTitleEdit();
      titleInput.current?.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (!viewing) return app.cancelDraft();
      editingTitle.current = false;
      titleField.reset();
      titleInput.current?.blur();
    }
  };

  const chooseRule = (next: string) => {
    if (viewing) void patch({ recurringRule: next });
    else setDraftRule(next);
  };

  const remove = async () => {
    if (!task) return;
    try {
      await api.deleteTask(task.id);
      changed();
      app.openTaskById(null);
    } catch (e) {
      failed(errorText(e));
    }
  };

  const openWorkspace = () => app.setWorkspaceOpen(true);
  const shownMeeting = task ?? draftMeeting;
  const members: Member[] = app.members;

  return (
    <div
      ref={card}
      class={"task-panel" + (floating ? " task-panel-floating" : "")}
      data-mode={viewing ? "view" : "new"}
      style={floating && dragX !== 0 ? { transform: `translateX(${dragX}px)` } : undefined}
    >
      {floating ? (
        <div class="panel-head panel-head-floating" {...headHandlers}>
          <button type="button" onClick={openWorkspace}>
            打开工作区
          </button>
          <button type="button" onClick={() => app.setPanelOpen(true)}>
            挂到右侧栏
          </button>
          <button type="button" onClick={close}>
            关闭
          </button>
        </div>
      ) : (
        <div class="panel-head">
          {!viewing && (
            <button type="button" class="panel-back" title="取消" aria-label="取消" onClick={app.cancelDraft}>
              ‹
            </button>
          )}
          {viewing && (
            <button type="button" onClick={openWorkspace}>
              打开工作区
            </button>
          )}
          {viewing && (
            <button type="button" class="panel-close" onClick={close}>
              关闭
            </button>
          )}
        </div>
      )}
      <div class="panel-heading">活动</div>
      <input
        ref={titleInput}
        class="panel-title-input"
        placeholder="活动标题"
        value={title}
        onFocus={() => (editingTitle.current = true)}
        onInput={(e) => titleField.type(e.currentTarget.value)}
        onKeyDown={onTitleKey}
        onBlur={endTitleEdit}
      />
      {allDay ? (
        <div class="panel-row panel-time">全天</div>
      ) : (
        <div class="panel-row panel-time">
          <span>{hhmm(new Date(span.start))}</span>
          <span aria-hidden="true">→</span>
          <span>{hhmm(new Date(span.end))}</span>
          <span class="panel-dim panel-duration">{durationText(span.start, span.end)}</span>
        </div>
      )}
      <div class="panel-row panel-date">{dateRowText(span.start)}</div>

      <div class="panel-chips panel-quick">
        <button
          type="button"
          class="panel-chip"
          aria-pressed={allDay}
          onClick={() => {
            setAllDay(!allDay);
            if (viewing) void patch({ allDay: !allDay });
          }}
        >
          全天
        </button>
        <RepeatChip
          rule={rule}
          start={span.start}
          labelStart={task ? (task.startAt != null ? new Date(task.startAt) : null) : new Date(span.start)}
          onRule={chooseRule}
        />
        {viewing && (
          <button
            type="button"
            class="panel-chip"
            aria-pressed={task.visibility === "private"}
            title={task.visibility === "private" ? "只有你能看见" : "工作区成员都能看见"}
            onClick={() => void patch({ visibility: task.visibility === "private" ? "shared" : "private" })}
          >
            私密
          </button>
        )}
      </div>

      {viewing && (
        <Participants
          task={task}
          members={members}
          myName={app.user?.displayName ?? ""}
          invites={invites}
          reloadInvites={reloadInvites}
          onParticipants={(list) => patch({ participants: list })}
        />
      )}

      <MeetingField
        task={task}
        meeting={shownMeeting}
        onPatch={(link) => (task ? void patch({ ...link }) : setDraftMeeting(link))}
        onChanged={changed}
        onError={failed}
      />

      <PlaceFields task={task} onApplied={changed} onError={failed} />

      <div class="panel-field">
        <div class="panel-label">描述</div>
        <textarea
          class="panel-note"
          rows={3}
          placeholder="(还没有说明)"
          value={note}
          onInput={(e) => noteField.type(e.currentTarget.value)}
          onBlur={() => {
            if (task && note !== (task.note ?? "")) void patch({ note });
            else noteField.left();
          }}
        />
      </div>

      {viewing && <SessionThread taskId={task.id} />}

      <div class="panel-field">
        <div class="panel-label">状态</div>
        <div class="panel-chips status-chips">
          {STATUSES.map((s) => (
            <button
              key={s.value}
              type="button"
              class="panel-chip"
              aria-pressed={status === s.value}
              onClick={() => {
                setStatus(s.value);
                if (viewing) void patch({ status: s.value });
              }}
            >
              {s.label}
            </button>
          ))}
        </div>
      </div>

      {viewing && (
        <div class="panel-field panel-source">
          <div class="panel-label">来源</div>
          <div>{sourceLabel(task.origin)}</div>
        </div>
      )}

      {viewing ? (
        <button type="button" class="panel-delete" onClick={() => void remove()}>
          删除活动
        </button>
      ) : (
        <button type="button" class="primary panel-create" disabled={title.trim() === ""} onClick={create}>
          创建活动
        </button>
      )}

    </div>
  );
}
