// The shapes of API answers that only the page's views read; the records
// the calendar itself works on are in types.ts.
import type { AgentToken } from "./settings";

export interface BookingLinkRow {
  id: string;
  title: string;
  durationMin: number;
  token: string;
  revokedAt?: number | null;
}

export interface SyncAnswer {
  inserted?: number;
  updated?: number;
  removed?: number;
  seen?: number;
}

export interface MountRecord {
  id: string;
  label: string;
  path: string;
  fileCount: number;
}

export interface DirEntry {
  name: string;
  dir: boolean;
  size: number;
}

export interface SessionMessage {
  id: string;
  authorName?: string;
  authorKind?: string;
  body?: string;
}

export interface CalendarSource {
  id: string;
  name: string;
  color?: string | null;
  url: string;
  lastSyncAt?: number | null;
  lastError?: string | null;
}

// The answer of a call that only changes something: `ok` is whether it did
// (false only where nothing was there to change).
export interface Done {
  ok: boolean;
}

export interface HealthAnswer {
  ok: boolean;
  version?: string;
}

export interface NowAnswer {
  now: number;
}

export interface UserRow {
  id: string;
  displayName: string;
  email: string;
  role: string;
  isOwner: boolean;
}

export interface SentRequest {
  id: string;
  email: string;
  status: string;
  replies?: { body?: string }[];
}

export interface AgentMember {
  id: string;
  displayName: string;
}

export interface AgentTokensAnswer {
  tokens: AgentToken[];
  agents: AgentMember[];
  allScopes: string[];
}

export interface AgentCodeAnswer {
  code: string;
  expiresAt: number;
  hint?: string;
  label?: string;
  scopes?: string[];
}

export interface SyncStatus {
  deviceId?: string;
  groupId?: string | null;
  relay?: string | null;
  lastSyncAt?: number | null;
}

export interface SyncJoinAnswer {
  ok: boolean;
  groupId: string;
  relay?: string | null;
}

export interface SyncPushAnswer {
  ok: boolean;
  bytes?: number;
}

// An installation's whole pack, as the export gives it and the import takes it.
export type SyncPack = Record<string, unknown> & { exportedAt?: number };

export interface SecretsAnswer {
  allowed: string[];
  set: string[];
}

// A task invitation sent: its id, state and what became of the mail.
export interface TaskInviteSent {
  id: string;
  status: string;
  mailed: boolean;
  note: string;
}

// A task invitation answered or withdrawn: its state now.
export interface TaskInviteAnswered {
  ok: boolean;
  status: string;
}

export interface DocRecord {
  id: string;
  name: string;
}

export interface MemberDeleted {
  ok: boolean;
  keptTasks?: number;
}

export interface MeetingAnswer {
  meetingNo?: string;
  url?: string;
}

export interface PlanApplied {
  ok: boolean;
  ids: string[];
}
