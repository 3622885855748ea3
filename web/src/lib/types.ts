// The records of the API as the page reads them.

export interface Task {
  id: string;
  projectId?: string | null;
  title: string;
  note?: string | null;
  startAt?: number | null;
  endAt?: number | null;
  allDay?: boolean;
  status?: "todo" | "doing" | "review" | "done";
  kind?: string;
  assigneeId?: string | null;
  participants?: string[];
  color?: string | null;
  origin?: "me" | "agent" | "contact";
  visibility?: "private" | "shared" | "public";
  version?: number;
  createdAt?: number;
  updatedAt?: number;
  meetingNo?: string | null;
  meetingUrl?: string | null;
  place?: string | null;
  lng?: number | null;
  lat?: number | null;
  recurringRule?: string | null;
  recurrenceParent?: string | null;
  recurrenceOccurrence?: number | null;
  placeFuzzy?: boolean;
  createdBy?: string | null;
}

// The starts taken out of one repeating task in a loaded range: its
// occurrences deleted or detached on their own (a detached one is a task of
// its own, which may lie outside the range or be hidden from this account).
export interface TakenOut {
  taskId: string;
  starts: number[];
}

export interface Member {
  id: string;
  displayName: string;
  kind: "human" | "agent";
  color: string;
  visible: boolean;
  deleted?: boolean;
}
