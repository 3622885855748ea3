// One method per route of the HTTP API. Ids from the page's own state are
// inserted as they are; texts a person typed are percent-encoded.
import { apiRequest, apiUpload } from "./request";
import { apiUploadWithProgress, type Progress } from "./upload";
import type { Member, Task } from "./types";

const enc = encodeURIComponent;
type Json = Record<string, unknown>;

const get = <T = unknown>(path: string) => apiRequest<T>(path);
const send = <T = unknown>(method: string, path: string, body?: unknown) =>
  apiRequest<T>(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });

export const DEFAULT_AGENT_SCOPES = ["read", "tasks:write", "me:write"];

export const api = {
  health: () => get("/health"),
  members: () => get<Member[]>("/members"),
  tasksInRange: (from: number, to: number) => get<Task[]>(`/tasks?from=${from}&to=${to}`),
  now: () => get("/now"),
  search: (q: string, limit = 50) => get<Task[]>(`/search?q=${enc(q)}&limit=${limit}`),
  detachOccurrence: (id: string, startAt: number) => send<Task>("POST", `/tasks/${id}/detach`, { startAt }),
  patchTask: (id: string, patch: Json) => send<Task>("PATCH", `/tasks/${id}`, patch),
  deleteTask: (id: string) => send("DELETE", `/tasks/${id}`),
  createTask: (task: Json) => send<Task>("POST", "/tasks", task),
  listSources: () => get("/calendar-sources"),
  addSource: (source: { url: string; name: string }) => send("POST", "/calendar-sources", source),
  deleteSource: (id: string) => send("DELETE", `/calendar-sources/${id}`),
  syncSource: (id: string) => send("POST", `/calendar-sources/${id}/sync`),
  me: () => get<MeAnswer>("/auth/me"),
  bootstrap: (form: Json) => send<SignInAnswer>("POST", "/auth/bootstrap", form),
  login: (form: Json) => send<SignInAnswer>("POST", "/auth/login", form),
  logout: () => send("POST", "/auth/logout"),
  accept: (form: Json) => send<SignInAnswer>("POST", "/auth/accept", form),
  recover: (form: Json) => send("POST", "/auth/recover", form),
  bookingLinks: () => get("/booking-links"),
  createBookingLink: (link: Json) => send("POST", "/booking-links", link),
  revokeBookingLink: (id: string) => send("DELETE", `/booking-links/${enc(id)}`),
  bookingInfo: (token: string) => get<BookingInfo>(`/book/${enc(token)}`),
  book: (token: string, form: Json) => send<{ startAt: number }>("POST", `/book/${enc(token)}`, form),
  users: () => get("/users"),
  setUserRole: (id: string, role: string) => send("PATCH", `/users/${enc(id)}/role`, { role }),
  issueRecoveryCode: (password: string) => send("POST", "/auth/recovery-code", { password }),
  createInvite: (form: Json) => send("POST", "/invites", form),
  listInvites: () => get("/invites"),
  deleteInvite: (code: string) => send("DELETE", `/invites/${enc(code)}`),
  updateMember: (id: string, patch: Json) => send("PATCH", `/members/${id}`, patch),
  memberImpact: (id: string) => get(`/members/${id}/impact`),
  deleteMember: (id: string) => send("DELETE", `/members/${id}`),
  addMember: (member: Json) => send("POST", "/members", member),
  listFiles: (taskId: string) => get(`/tasks/${taskId}/files`),
  uploadFile: (taskId: string, name: string, body: BodyInit, note = "") =>
    apiUpload(`/tasks/${taskId}/files?name=${enc(name)}&note=${enc(note)}`, body),
  listVersions: (fileId: string) => get(`/files/${fileId}/versions`),
  openTaskDir: (taskId: string) => send("POST", `/tasks/${taskId}/open-dir`),
  versionUrl: (versionId: string) => "/api/files/versions/" + versionId + "/content",
  inviteToTask: (taskId: string, email: string) => send("POST", `/tasks/${taskId}/invites`, { email }),
  cancelTaskInvite: (taskId: string, inviteId: string) => send("DELETE", `/tasks/${taskId}/invites/${inviteId}`),
  inviteToTaskInternal: (taskId: string, memberId: string) =>
    send("POST", `/tasks/${taskId}/invites`, { memberId, deliver: "internal" }),
  myTaskInvites: () => get<{ invites?: MyTaskInvite[] }>("/me/task-invites"),
  decideMyTaskInvite: (id: string, act: "accept" | "decline") => send("POST", `/me/task-invites/${id}/${act}`),
  taskInvites: (taskId: string) => get(`/tasks/${taskId}/invites`),
  inboxEvents: (since: number) => get<InboxAnswer>(`/inbox/events?since=${since}`),
  createAgentCode: (label: string, scopes: string[] = DEFAULT_AGENT_SCOPES) =>
    send("POST", "/agents/invite-code", { label, scopes }),
  shareCreate: (form: Json) => send("POST", "/share", form),
  shareList: () => get("/share"),
  shareRevoke: (id: string) => send("DELETE", `/share/${id}`),
  sessionList: (taskId: string) => get(`/tasks/${taskId}/session`),
  sessionAppend: (taskId: string, body: string) => send("POST", `/tasks/${taskId}/session`, { body }),
  syncStatus: () => get<{ groupId?: string | null }>("/sync/status"),
  syncInvite: () => send("POST", "/sync/invite"),
  syncJoin: (code: string) => send("POST", "/sync/join", { code }),
  syncPush: () => send("POST", "/sync/push"),
  syncPull: () => send<{ inserted?: number; updated?: number; deleted?: number }>("POST", "/sync/pull"),
  syncExport: () => get("/sync/export"),
  syncImport: (pack: Json) => send("POST", "/sync/import", pack),
  agentTokens: () => get("/agents/tokens"),
  agentInviteCodes: () => get("/agents/invite-codes"),
  secrets: () => get("/secrets"),
  setSecret: (name: string, value: string) => send("PUT", `/secrets/${enc(name)}`, { value }),
  deleteSecret: (name: string) => send("DELETE", `/secrets/${enc(name)}`),
  createAgentToken: (memberId: string, label: string, scopes: string[]) =>
    send("POST", "/agents/tokens", { memberId, label, scopes }),
  updateAgentTokenScopes: (id: string, scopes: string[]) => send("PATCH", `/agents/tokens/${id}`, { scopes }),
  pendingPlans: () => get("/plans/pending"),
  applyPlan: (id: string) => send("POST", `/plans/${id}/apply`),
  discardPlan: (id: string) => send("POST", `/plans/${id}/discard`),
  undoPlan: (id: string) => send("POST", `/plans/${id}/undo`),
  movePlanItem: (id: string, index: number, startAt: number) => send("POST", `/plans/${id}/move`, { index, startAt }),
  revokeAgentToken: (id: string) => send("DELETE", `/agents/tokens/${id}`),
  restoreAgentToken: (id: string) => send("POST", `/agents/tokens/${id}/restore`),
  reserveFeishuMeeting: (taskId: string) => send("POST", `/tasks/${taskId}/feishu-meeting`),
  cancelFeishuMeeting: (taskId: string) => send("POST", `/tasks/${taskId}/feishu-meeting/cancel`),
  geocodeTask: (taskId: string, form: Json) => send("POST", `/tasks/${taskId}/geocode`, form),
  weather: (lng: number, lat: number) => get(`/geo/weather?lng=${lng}&lat=${lat}`),
  openUrl: (url: string) => send("POST", "/open-url", { url }),
  ipLocate: () => get("/geo/ip"),
  city: (name: string) => get(`/geo/city?name=${enc(name)}`),
  listDocs: (taskId: string) => get(`/tasks/${taskId}/docs`),
  ensureDoc: (taskId: string, name: string) => send("POST", `/tasks/${taskId}/docs`, { name }),
  listDocVersions: (docId: string) => get(`/docs/${docId}/versions`),
  saveDocVersion: (docId: string, form: { text: string; parentVersionId?: string | null }) =>
    send("POST", `/docs/${docId}/versions`, form),
  docVersionContent: (versionId: string) => get(`/doc-versions/${versionId}/content`),
  joinRequests: () => get<{ requests?: JoinRequest[] }>("/join-requests"),
  acceptJoin: (id: string) => send("POST", `/join-requests/${id}/accept`),
  sentJoinRequests: () => get("/join-requests/sent"),
  declineJoin: (id: string) => send("POST", `/join-requests/${id}/decline`),
  listMounts: () => get("/mounts"),
  mountEntries: (id: string, path = "") => get(`/mounts/${id}/entries?path=${enc(path)}`),
  addTamrisker: (email: string) => send("POST", "/members/invite", { email }),
  pickMountFolder: () => send("POST", "/mounts/pick"),
  addMount: (form: { path: string }) => send("POST", "/mounts", form),
  removeMount: (id: string) => send("DELETE", `/mounts/${id}`),
  uploadFileWithProgress: (taskId: string, name: string, body: Blob, progress: Progress, note = "") =>
    apiUploadWithProgress(`/tasks/${taskId}/files?name=${enc(name)}&note=${enc(note)}`, body, progress),
};

export type ApiClient = typeof api;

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
