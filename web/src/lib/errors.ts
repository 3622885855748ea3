// How a failure reads on the page: an Error's message (the request layer
// puts the server's own text there), anything else as text.
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
