// Where the page was loaded from, and which of its two roots it shows.

export function isLocalHost(hostname: string = globalThis.location?.hostname ?? ""): boolean {
  return hostname === "" || hostname === "127.0.0.1" || hostname === "localhost" || hostname === "[::1]";
}

// The booking token of a "/book/<hex>" path, else nothing.
export function bookingToken(pathname: string): string | null {
  const m = /^\/book\/([0-9a-f]{16,64})\/?$/.exec(pathname);
  return m ? m[1]! : null;
}
