// The one road of every API call: headers, the session token, error texts
// and the count of writes that the sync cycle watches.
import { getToken } from "./storage";

export class Unauthorized extends Error {
  constructor() {
    super("需要登录");
    this.name = "Unauthorized";
  }
}

export function isUnauthorized(e: unknown): e is Unauthorized {
  return e instanceof Unauthorized;
}

// A failed call with the server's status; 409 is a change refused because
// the record moved on since the sender read it ("已经被别人改过…").
export class ApiFailure extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "ApiFailure";
  }
}

export function isConflict(e: unknown): boolean {
  return e instanceof ApiFailure && e.status === 409;
}

let writes = 0;

export function writeCount(): number {
  return writes;
}

export interface RequestOptions {
  method?: string;
  body?: BodyInit | null;
  headers?: Record<string, string>;
  // The request must reach the server even when the page goes away meanwhile.
  keepalive?: boolean;
}

// The browser lets requests that outlive their page carry 64 KiB of body
// between them; a longer body goes as an ordinary request, which a closing
// page may cut off.
const KEEPALIVE_MAX_BYTES = 60_000;

const outlivesPage = (options: RequestOptions) =>
  options.keepalive === true && typeof options.body === "string" && new TextEncoder().encode(options.body).length <= KEEPALIVE_MAX_BYTES;

function authHeaders(): Record<string, string> {
  const token = getToken();
  return token ? { authorization: "Bearer " + token } : {};
}

function jsonHeaders(extra?: Record<string, string>): Record<string, string> {
  return { "content-type": "application/json", ...(extra ?? {}), ...authHeaders() };
}

async function failure(res: Response, shownPath: string): Promise<Error> {
  if (res.status === 401) return new Unauthorized();
  let text = res.status + " " + res.statusText + " — " + shownPath;
  try {
    const body: unknown = JSON.parse(await res.text());
    const message = body !== null && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
    if (typeof message === "string" && message !== "") text = message;
  } catch {
    /* not JSON: keep the status text */
  }
  return new ApiFailure(text, res.status);
}

async function parsed(res: Response): Promise<unknown> {
  const text = await res.text();
  return text === "" ? null : JSON.parse(text);
}

export async function apiRequest<T>(path: string, options: RequestOptions = {}): Promise<T> {
  const res = await fetch("/api" + path, { ...options, keepalive: outlivesPage(options), headers: jsonHeaders(options.headers) });
  if (!res.ok) throw await failure(res, path);
  const method = (options.method ?? "GET").toUpperCase();
  if (method !== "GET" && !path.startsWith("/sync/")) writes++;
  return (await parsed(res)) as T;
}

export async function apiUpload<T>(path: string, body: BodyInit): Promise<T> {
  const res = await fetch("/api" + path, { method: "POST", body, headers: authHeaders() });
  if (!res.ok) throw await failure(res, path);
  return (await parsed(res)) as T;
}

export async function apiDownload(address: string, fileName: string): Promise<void> {
  const res = await fetch(address, { headers: jsonHeaders() });
  if (!res.ok) throw await failure(res, address);
  const blob = await res.blob();
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // Released on the next turn so the click has started the download.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}
