// The bodies the page writes to the API, each with the keys the server reads
// from it. A key left out is not given; the server ignores keys it does not
// know, so a key misspelt here would be dropped without a word.
import type { Member, Task } from "./types";

// POST /api/tasks. Every key may be left out: an absent note is the empty
// text, an absent allDay false.
export interface NewTask {
  participants?: string[];
  title?: string;
  note?: string;
  startAt?: number;
  endAt?: number;
  allDay?: boolean;
  kind?: string;
  assigneeId?: string;
  color?: string;
  origin?: NonNullable<Task["origin"]>;
  visibility?: NonNullable<Task["visibility"]>;
}

// PATCH /api/tasks/{id}: a key given replaces the stored value. With
// `baseVersion` the server refuses the change of a task whose version has
// moved on since.
export interface TaskPatch {
  title?: string;
  note?: string;
  recurringRule?: string;
  startAt?: number;
  endAt?: number;
  allDay?: boolean;
  status?: NonNullable<Task["status"]>;
  kind?: string;
  assigneeId?: string;
  participants?: string[];
  color?: string;
  meetingNo?: string;
  meetingUrl?: string;
  place?: string;
  placeFuzzy?: boolean;
  visibility?: NonNullable<Task["visibility"]>;
  baseVersion?: number;
}

export interface BootstrapBody {
  email: string;
  displayName: string;
  password: string;
}

export interface LoginBody {
  email: string;
  password: string;
}

export interface AcceptBody {
  code: string;
  email: string;
  displayName: string;
  password: string;
}

export interface RecoverBody {
  email: string;
  code: string;
  newPassword: string;
}

// POST /api/booking-links.
export interface NewLink {
  title: string;
  durationMin?: number;
  daysAhead?: number;
}

// POST /api/book/{token}: an outsider's booking.
export interface BookReq {
  startAt: number;
  name: string;
  email?: string;
  note?: string;
}

// POST /api/invites: an invitation into the workspace.
export interface InviteBody {
  email?: string;
  note?: string;
}

export interface NewMember {
  displayName: string;
  kind?: Member["kind"];
  color?: string;
}

export interface MemberPatch {
  displayName?: string;
  color?: string;
  visible?: boolean;
}

// POST /api/share.
export interface ShareInput {
  scope: string;
  taskId?: string;
  days?: number;
}

// POST /api/tasks/{id}/geocode: an address to look up, or a point chosen on
// the map.
export interface GeocodeBody {
  address?: string;
  lng?: number;
  lat?: number;
}
