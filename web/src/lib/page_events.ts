// The signals the page's parts send one another on the window, each name
// with the detail it carries. They stay window events by these names because
// senders outside the page's modules use them too: the desktop shell runs a
// script that dispatches "tamrisk:open" with "settings", and dispatches
// "tamrisk:window-closing" before its window closes. Every sender and
// listener inside the page goes through here.

// What "tamrisk:open" asks the root for; a detail sent from outside may be
// anything else, which the root leaves alone.
export type OpenRequest = "palette" | "settings" | "settings-meeting" | "shortcuts" | "sources" | "about" | "quit";

// The desktop window is about to close: work handed to `waitUntil` (a few
// seconds at most) is awaited first.
export interface WindowClosing {
  waitUntil?(work: Promise<unknown>): void;
}

interface PageEventDetails {
  "tamrisk:open": OpenRequest;
  // The members and tasks are to be loaded again.
  "tamrisk:reload": undefined;
  // The stored avatar picture changed.
  "tamrisk:avatar": undefined;
  // The add-tamrisker dialog of the sidebar is to open.
  "tamrisk:add-tamrisker": undefined;
  "tamrisk:window-closing": WindowClosing | null;
}

export type PageEvent = keyof PageEventDetails;

type DetailArgs<E extends PageEvent> = PageEventDetails[E] extends undefined ? [] : [detail: PageEventDetails[E]];

// An event without a detail goes out as a plain Event, one with a detail as
// a CustomEvent.
export function sendPageEvent<E extends PageEvent>(name: E, ...detail: DetailArgs<E>): void {
  window.dispatchEvent(detail.length === 0 ? new Event(name) : new CustomEvent(name, { detail: detail[0] }));
}

// Calls `listener` with each event's detail (undefined for a plain Event);
// answers the way to stop listening.
export function onPageEvent<E extends PageEvent>(name: E, listener: (detail: PageEventDetails[E]) => void): () => void {
  const handler = (e: Event) => listener((e as CustomEvent<PageEventDetails[E]>).detail);
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
