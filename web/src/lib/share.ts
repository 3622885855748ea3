// The export dialog's rules: which share is the long-lived subscription, the
// addresses made from a share's token, the loopback warning's test, and the
// masking of secrets in a subscribed feed's address.

export const DAY_MS = 86_400_000;
export const SUBSCRIPTION_DAYS = 3650;
// A subscription address is reused only while it lasts longer than this, so
// an old 30-day link of scope "all" is never mistaken for one.
export const REUSE_MIN_DAYS = 3000;
export const READ_ONLY_DAYS = 30;

export interface ShareRecord {
  id: string;
  token: string;
  scope: string;
  alive: boolean;
  createdAt: number;
  expiresAt?: number | null;
  taskTitle?: string | null;
}

export function reusableSubscription(shares: readonly ShareRecord[]): ShareRecord | null {
  return (
    shares.find(
      (s) =>
        s.alive &&
        s.scope === "all" &&
        typeof s.expiresAt === "number" &&
        s.expiresAt - s.createdAt > REUSE_MIN_DAYS * DAY_MS,
    ) ?? null
  );
}

export function subscriptionAddress(origin: string, token: string): string {
  return origin + "/share/ics/" + token + ".ics";
}

export function shareLinkAddress(origin: string, token: string): string {
  return origin + "/share/" + token;
}

// `host` is the page's host name with its port, as location.host gives it.
export function isLoopbackHost(host: string): boolean {
  const h = host.toLowerCase();
  return h.startsWith("127.") || h === "localhost" || h.startsWith("localhost:") || h.startsWith("[::1]") || h.startsWith("0.0.0.0");
}

// Every query value becomes "•••"; the address before the first "?" stays.
export function maskQueryValues(address: string): string {
  const at = address.indexOf("?");
  if (at < 0) return address;
  const query = address.slice(at + 1).replace(/=[^&]*/g, "=•••");
  return address.slice(0, at + 1) + query;
}

// The example feed address of another Tamrisk on the local network, on the
// port this server listens on (the page's own origin says which).
export function feedExample(origin: string): string {
  const url = new URL(origin);
  const port = url.port || (url.protocol === "https:" ? "443" : "80");
  return "http://<局域网IP>:" + port + "/api/export.ics";
}
