// A raw-body upload that reports its progress. fetch cannot tell how much of
// a request body has gone out, so this one road uses XMLHttpRequest; its
// headers and error texts are the request layer's.
import { Unauthorized } from "./request";
import { getToken } from "./storage";

export type Progress = (sent: number, total: number) => void;

function errorOf(xhr: XMLHttpRequest, shownPath: string): Error {
  if (xhr.status === 401) return new Unauthorized();
  let text = xhr.status + " " + xhr.statusText + " — " + shownPath;
  try {
    const body: unknown = JSON.parse(xhr.responseText);
    const message = body !== null && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
    if (typeof message === "string" && message !== "") text = message;
  } catch {
    /* not JSON: keep the status text */
  }
  return new Error(text);
}

export function apiUploadWithProgress<T>(path: string, body: Blob, progress: Progress): Promise<T> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api" + path);
    const token = getToken();
    if (token) xhr.setRequestHeader("authorization", "Bearer " + token);
    xhr.upload.onprogress = (e) => progress(e.loaded, e.lengthComputable ? e.total : body.size);
    xhr.onload = () => {
      if (xhr.status < 200 || xhr.status >= 300) return reject(errorOf(xhr, path));
      try {
        resolve((xhr.responseText === "" ? null : JSON.parse(xhr.responseText)) as T);
      } catch (e) {
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    };
    // XMLHttpRequest tells no reason for a failed connection. The reason
    // shown is the browser's own network error, the one a fetch of the same
    // server raises, unchanged as for every other call; only when the
    // server answers that fetch (the upload broke off midway) is the text
    // the page's own.
    xhr.onerror = () =>
      void fetch("/api/health").then(
        () => reject(new Error("连不上中心服务 — " + path)),
        (e: unknown) => reject(e instanceof Error ? e : new Error(String(e))),
      );
    xhr.send(body);
  });
}
