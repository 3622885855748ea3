// One method per route of the HTTP API. Every path segment and query value
// taken from a variable is percent-encoded, ids as well as typed texts.
import { apiRequest, apiUpload } from "./request";
import { apiUploadWithProgress, type Progress } from "./upload";
import type { InviteCodeRecord } from "./agents";
import type {
  AcceptBody,
  BookReq,
  BootstrapBody,
  GeocodeBody,
  InviteBody,
  LoginBody,
  MemberPatch,
  NewLink,
  NewMember,
  NewTask,
  RecoverBody,
  ShareInput,
  TaskPatch,
} from "./bodies";
import type {
  AgentCodeAnswer,
  AgentTokensAnswer,
  BookingLinkRow,
  CalendarSource,
  DirEntry,
  DocRecord,
  Done,
  HealthAnswer,
  MeetingAnswer,
  MemberDeleted,
  MountRecord,
  NowAnswer,
  PlanApplied,
  SecretsAnswer,
  SentRequest,
  SessionMessage,
  SyncAnswer,
  SyncJoinAnswer,
  SyncPack,
  SyncPushAnswer,
  SyncStatus,
  TaskInviteAnswered,
  TaskInviteSent,
  UserRow,
} from "./answers";
import type { PlanView } from "./plans";
import type { PullCounts, WorkspaceInvite } from "./settings";
import type { TaskInvite } from "./task_panel";
import type { Member, TakenOut, Task } from "./types";
import type { DocVersionRecord, FileVersionRecord, TaskFileRecord } from "./workspace";
import type { ShareRecord } from "./share";
import type { WeatherAnswer } from "./weather";

const enc = encodeURIComponent;

// Every call names the type of its answer.
const get = <T,>(path: string) => apiRequest<T>(path);
const send = <T,>(method: string, path: string, body?: unknown) =>
  apiRequest<T>(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });

export const DEFAULT_AGENT_SCOPES = ["read", "tasks:write", "me:write"];

export const api = {
  health: () => get<HealthAnswer>("/health"),
  members: () => get<Member[]>("/members"),
  tasksInRange: (from: number, to: number) => get<Task[]>(`/tasks?from=${from}&to=${to}`),
  takenOutInRange: (from: number, to: number) => get<TakenOut[]>(`/tasks/taken-out?from=${from}&to=${to}`),
  now: () => get<NowAnswer>("/now"),
  search: (q: string, limit = 50) => get<Task[]>(`/search?q=${enc(q)}&limit=${limit}`),
  detachOccurrence: (id: string, startAt: number) => send<Task>("POST", `/tasks/${enc(id)}/detach`, { startAt }),
  patchTask: (id: string, patch: TaskPatch) => send<Task>("PATCH", `/tasks/${enc(id)}`, patch),
  deleteTask: (id: string) => send<Done>("DELETE", `/tasks/${enc(id)}`),
  createTask: (task: NewTask) => send<Task>("POST", "/tasks", task),
  listSources: () => get<CalendarSource[]>("/calendar-sources"),
  addSource: (source: { url: string; name?: string }) => send<CalendarSource>("POST", "/calendar-sources", source),
  deleteSource: (id: string) => send<{ removedTasks?: number } | null>("DELETE", `/calendar-sources/${enc(id)}`),
  syncSource: (id: string) => send<SyncAnswer>("POST", `/calendar-sources/${enc(id)}/sync`),
  me: () => get<MeAnswer>("/auth/me"),
  bootstrap: (form: BootstrapBody) => send<SignInAnswer>("POST", "/auth/bootstrap", form),
  login: (form: LoginBody) => send<SignInAnswer>("POST", "/auth/login", form),
  logout: () => send<Done>("POST", "/auth/logout"),
  accept: (form: AcceptBody) => send<SignInAnswer>("POST", "/auth/accept", form),
  recover: (form: RecoverBody) => send<Done>("POST", "/auth/recover", form),
  bookingLinks: () => get<{ links: BookingLinkRow[] }>("/booking-links"),
  createBookingLink: (link: NewLink) => send<{ link?: BookingLinkRow } | null>("POST", "/booking-links", link),
  revokeBookingLink: (id: string) => send<Done>("DELETE", `/booking-links/${enc(id)}`),
  bookingInfo: (token: string) => get<BookingInfo>(`/book/${enc(token)}`),
  book: (token: string, form: BookReq) => send<{ startAt: number }>("POST", `/book/${enc(token)}`, form),
  users: () => get<{ users: UserRow[] }>("/users"),
  setUserRole: (id: string, role: string) => send<Done & { role: string }>("PATCH", `/users/${enc(id)}/role`, { role }),
  issueRecoveryCode: (password: string) => send<{ code?: string } | null>("POST", "/auth/recovery-code", { password }),
  createInvite: (form: InviteBody) => send<WorkspaceInvite>("POST", "/invites", form),
  listInvites: () => get<{ invites: WorkspaceInvite[] }>("/invites"),
  deleteInvite: (code: string) => send<Done>("DELETE", `/invites/${enc(code)}`),
  updateMember: (id: string, patch: MemberPatch) => send<Member>("PATCH", `/members/${enc(id)}`, patch),
  memberImpact: (id: string) => get<{ assignedTasks?: number; attendingTasks?: number } | null>(`/members/${enc(id)}/impact`),
  deleteMember: (id: string) => send<MemberDeleted>("DELETE", `/members/${enc(id)}`),
  addMember: (member: NewMember) => send<Member>("POST", "/members", member),
  listFiles: (taskId: string) => get<TaskFileRecord[]>(`/tasks/${enc(taskId)}/files`),
  uploadFile: (taskId: string, name: string, body: BodyInit, note = "") =>
    apiUpload<FileVersionRecord | null>(`/tasks/${enc(taskId)}/files?name=${enc(name)}&note=${enc(note)}`, body),
  listVersions: (fileId: string) => get<FileVersionRecord[]>(`/files/${enc(fileId)}/versions`),
  openTaskDir: (taskId: string) => send<{ dir?: string } | null>("POST", `/tasks/${enc(taskId)}/open-dir`),
  versionUrl: (versionId: string) => "/api/files/versions/" + enc(versionId) + "/content",
  inviteToTask: (taskId: string, email: string) => send<TaskInviteSent>("POST", `/tasks/${enc(taskId)}/invites`, { email }),
  cancelTaskInvite: (taskId: string, inviteId: string) => send<TaskInviteAnswered>("DELETE", `/tasks/${enc(taskId)}/invites/${enc(inviteId)}`),
  inviteToTaskInternal: (taskId: string, memberId: string) =>
    send<TaskInviteSent>("POST", `/tasks/${enc(taskId)}/invites`, { memberId, deliver: "internal" }),
  myTaskInvites: () => get<{ invites?: MyTaskInvite[] }>("/me/task-invites"),
  decideMyTaskInvite: (id: string, act: "accept" | "decline") => send<TaskInviteAnswered>("POST", `/me/task-invites/${enc(id)}/${enc(act)}`),
  taskInvites: (taskId: string) => get<{ invites?: TaskInvite[] } | null>(`/tasks/${enc(taskId)}/invites`),
  inboxEvents: (since: number) => get<InboxAnswer>(`/inbox/events?since=${since}`),
  createAgentCode: (label: string, scopes: string[] = DEFAULT_AGENT_SCOPES) =>
    send<AgentCodeAnswer>("POST", "/agents/invite-code", { label, scopes }),
  shareCreate: (form: ShareInput) => send<{ token: string; webPath: string }>("POST", "/share", form),
  shareList: () => get<{ shares: ShareRecord[] }>("/share"),
  shareRevoke: (id: string) => send<Done>("DELETE", `/share/${enc(id)}`),
  sessionList: (taskId: string) => get<{ messages?: SessionMessage[] } | null>(`/tasks/${enc(taskId)}/session`),
  sessionAppend: (taskId: string, body: string) => send<SessionMessage>("POST", `/tasks/${enc(taskId)}/session`, { body }),
  syncStatus: () => get<SyncStatus>("/sync/status"),
  syncInvite: () => send<{ code?: string } | null>("POST", "/sync/invite"),
  syncJoin: (code: string) => send<SyncJoinAnswer>("POST", "/sync/join", { code }),
  syncPush: () => send<SyncPushAnswer>("POST", "/sync/push"),
  syncPull: () => send<PullCounts | null>("POST", "/sync/pull"),
  syncExport: () => get<SyncPack>("/sync/export"),
  syncImport: (pack: SyncPack) => send<PullCounts & { skipped?: number; note?: string }>("POST", "/sync/import", pack),
  agentTokens: () => get<AgentTokensAnswer>("/agents/tokens"),
  agentInviteCodes: () => get<{ codes?: InviteCodeRecord[] } | null>("/agents/invite-codes"),
  secrets: () => get<SecretsAnswer>("/secrets"),
  setSecret: (name: string, value: string) => send<Done & { name: string }>("PUT", `/secrets/${enc(name)}`, { value }),
  deleteSecret: (name: string) => send<Done>("DELETE", `/secrets/${enc(name)}`),
  createAgentToken: (memberId: string, label: string, scopes: string[]) =>
    send<{ token?: string } | null>("POST", "/agents/tokens", { memberId, label, scopes }),
  updateAgentTokenScopes: (id: string, scopes: string[]) => send<{ id: string; scopes: string[] }>("PATCH", `/agents/tokens/${enc(id)}`, { scopes }),
  pendingPlans: () => get<{ plans?: PlanView[] } | null>("/plans/pending"),
  applyPlan: (id: string) => send<PlanApplied>("POST", `/plans/${enc(id)}/apply`),
  discardPlan: (id: string) => send<{ discarded: boolean }>("POST", `/plans/${enc(id)}/discard`),
  undoPlan: (id: string) => send<{ undone: boolean }>("POST", `/plans/${enc(id)}/undo`),
  movePlanItem: (id: string, index: number, startAt: number) => send<PlanView>("POST", `/plans/${enc(id)}/move`, { index, startAt }),
  revokeAgentToken: (id: string) => send<{ revoked: boolean }>("DELETE", `/agents/tokens/${enc(id)}`),
  restoreAgentToken: (id: string) => send<{ restored: boolean }>("POST", `/agents/tokens/${enc(id)}/restore`),
  reserveFeishuMeeting: (taskId: string) => send<MeetingAnswer>("POST", `/tasks/${enc(taskId)}/feishu-meeting`),
  cancelFeishuMeeting: (taskId: string) => send<Done>("POST", `/tasks/${enc(taskId)}/feishu-meeting/cancel`),
  geocodeTask: (taskId: string, form: GeocodeBody) => send<GeocodeAnswer>("POST", `/tasks/${enc(taskId)}/geocode`, form),
  weather: (lng: number, lat: number) => get<WeatherAnswer>(`/geo/weather?lng=${lng}&lat=${lat}`),
  openUrl: (url: string) => send<Done>("POST", "/open-url", { url }),
  ipLocate: () => get<{ lng?: number; lat?: number; place?: string } | null>("/geo/ip"),
  city: (name: string) => get<{ lng?: number; lat?: number } | null>(`/geo/city?name=${enc(name)}`),
  listDocs: (taskId: string) => get<DocRecord[]>(`/tasks/${enc(taskId)}/docs`),
  ensureDoc: (taskId: string, name: string) => send<{ id: string }>("POST", `/tasks/${enc(taskId)}/docs`, { name }),
  listDocVersions: (docId: string) => get<DocVersionRecord[]>(`/docs/${enc(docId)}/versions`),
  // `keepalive`: sent as the page goes away, to reach the server all the same.
  saveDocVersion: (docId: string, form: { text: string; parentVersionId?: string | null }, keepalive = false) =>
    apiRequest<DocVersionRecord | null>(`/docs/${enc(docId)}/versions`, { method: "POST", body: JSON.stringify(form), keepalive }),
  docVersionContent: (versionId: string) => get<{ text?: string } | null>(`/doc-versions/${enc(versionId)}/content`),
  joinRequests: () => get<{ requests?: JoinRequest[] }>("/join-requests"),
  acceptJoin: (id: string) => send<Done & { memberName?: string }>("POST", `/join-requests/${enc(id)}/accept`),
  sentJoinRequests: () => get<{ requests: SentRequest[] }>("/join-requests/sent"),
  declineJoin: (id: string) => send<Done>("POST", `/join-requests/${enc(id)}/decline`),
  listMounts: () => get<MountRecord[]>("/mounts"),
  mountEntries: (id: string, path = "") => get<{ path: string; entries: DirEntry[] }>(`/mounts/${enc(id)}/entries?path=${enc(path)}`),
  addTamrisker: (email: string) => send<{ note?: string; code?: string } | null>("POST", "/members/invite", { email }),
  pickMountFolder: () => send<{ path?: string | null } | null>("POST", "/mounts/pick"),
  addMount: (form: { path: string }) => send<MountRecord>("POST", "/mounts", form),
  removeMount: (id: string) => send<Done>("DELETE", `/mounts/${enc(id)}`),
  uploadFileWithProgress: (taskId: string, name: string, body: Blob, progress: Progress, note = "") =>
    apiUploadWithProgress<FileVersionRecord | null>(`/tasks/${enc(taskId)}/files?name=${enc(name)}&note=${enc(note)}`, body, progress),
};

export type ApiClient = typeof api;

// The type check refuses a method whose answer is left unknown, and names it.
type AnswerOf<F> = F extends (...args: never[]) => Promise<infer A> ? A : null;
type UntypedMethod = { [K in keyof ApiClient]: unknown extends AnswerOf<ApiClient[K]> ? K : never }[keyof ApiClient];
export const everyAnswerTyped: [UntypedMethod] extends [never] ? true : UntypedMethod = true;

export interface SessionUserInfo {
  id: string;
  email: string;
  displayName: string;
  isOwner: boolean;
  role?: string;
}

export interface MeAnswer {
  user?: SessionUserInfo | null;
  needsBootstrap?: boolean;
}

export interface SignInAnswer {
  token: string;
  user: SessionUserInfo;
}

export interface BookingInfo {
  title?: string;
  durationMin?: number;
  slots?: { start: number }[];
}

export interface MyTaskInvite {
  id: string;
  invitedBy: string;
  title: string;
}

export interface JoinRequest {
  id: string;
  requestedByName: string;
}

export interface InboxEvent {
  kind?: string;
  email?: string;
  title?: string;
  status?: string;
  body?: string;
  action?: string;
}

export interface InboxAnswer {
  events?: InboxEvent[];
  now?: number;
}

export interface GeocodeAnswer {
  lng?: number;
  lat?: number;
  place?: string;
  fuzzy?: boolean;
}
