// The shapes of API answers that only the page's views read; the records
// the calendar itself works on are in types.ts.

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
