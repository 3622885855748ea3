// The online-meeting field: a Feishu meeting reserved for the task, or a
// pasted link; then copying the number, joining and cancelling.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../lib/client";
import { copyText } from "../lib/clipboard";
import { MEETING_LINK_ERROR, meetingLinkPatch } from "../lib/task_panel";
import type { Task } from "../lib/types";
import { errorText } from "../lib/errors";
import { sendPageEvent } from "../lib/page_events";

export interface MeetingLink {
  meetingUrl: string;
  meetingNo: string;
}

export interface MeetingFieldProps {
  task: Task | null;
  // What the field shows: the task's meeting, or the link pasted into a new event.
  meeting: { meetingUrl?: string | null; meetingNo?: string | null };
  onPatch(body: MeetingLink): void;
  onChanged(): void;
  onError(message: string): void;
}

const COPIED_MS = 1_200;

export function MeetingField({ task, meeting, onPatch, onChanged, onError }: MeetingFieldProps) {
  const [open, setOpen] = useState(false);
  const [reserving, setReserving] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  const meetingNo = meeting.meetingNo ?? "";
  const meetingUrl = meeting.meetingUrl ?? "";
  const hasStart = task?.startAt !== null && task?.startAt !== undefined;

  const run = (action: () => void | Promise<void>) => () => {
    setOpen(false);
    void action();
  };

  const reserve = async () => {
    if (!task) return;
    setReserving(true);
    try {
      await api.reserveFeishuMeeting(task.id);
      onChanged();
    } catch (e) {
      onError(errorText(e));
    } finally {
      setReserving(false);
    }
  };

  const link = () => {
    const patch = meetingLinkPatch(window.prompt("粘贴会议链接（飞书 / Zoom / 腾讯会议…）", meetingUrl));
    if (patch === "bad") return onError(MEETING_LINK_ERROR);
    if (patch) onPatch(patch);
  };

  const copyNumber = async () => {
    await copyText(meetingNo);
    clearTimeout(copiedTimer.current);
    setCopied(true);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const join = async () => {
    try {
      await api.openUrl(meetingUrl);
    } catch {
      await copyText(meetingUrl);
    }
  };

  const cancel = async () => {
    if (!task) return;
    try {
      await api.cancelFeishuMeeting(task.id);
      onChanged();
    } catch (e) {
      onError(errorText(e));
    }
  };

  return (
    <div class="panel-field meeting-field">
      <div class="panel-label">线上会议</div>
      <div class="panel-anchor">
        <button
          type="button"
          class="panel-value"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          onKeyDown={(e) => {
            if (e.key === "Escape") setOpen(false);
          }}
        >
          {copied ? "已复制会议号" : meetingNo || "添加线上会议"}
        </button>
        {open && (
          <div class="panel-menu meeting-menu" role="menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
            {meetingNo === "" && (
              <button
                type="button"
                role="menuitem"
                class="panel-menu-row"
                disabled={reserving || !hasStart || !task}
                title={hasStart ? "让飞书开一场新会议" : "飞书按活动的结束时间预约，先给它定个时间"}
                onClick={run(reserve)}
              >
                <span>{reserving ? "发起中…" : "飞书会议"}</span>
                <span class="panel-hint">发起</span>
              </button>
            )}
            <button type="button" role="menuitem" class="panel-menu-row" onClick={run(link)}>
              链接会议
            </button>
            {meetingNo !== "" && (
              <>
                <div class="panel-menu-sep" />
                <button type="button" role="menuitem" class="panel-menu-row" onClick={run(copyNumber)}>
                  <span>复制会议号</span>
                  <span class="panel-hint">{meetingNo}</span>
                </button>
                {meetingUrl !== "" && (
                  <button type="button" role="menuitem" class="panel-menu-row" onClick={run(join)}>
                    <span>加入会议</span>
                    <span class="panel-hint">在这台电脑上打开 ↗</span>
                  </button>
                )}
                <button type="button" role="menuitem" class="panel-menu-row" onClick={run(cancel)}>
                  <span>取消会议</span>
                  <span class="panel-hint">去飞书释放</span>
                </button>
              </>
            )}
            <div class="panel-menu-sep" />
            <button
              type="button"
              role="menuitem"
              class="panel-menu-row"
              onClick={run(() => sendPageEvent("tamrisk:open", "settings-meeting"))}
            >
              → 管理线上会议
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
