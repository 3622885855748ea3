// The user's avatar picture: a 128 by 128 PNG data address kept only in
// this browser, never sent to the server.
import { sendPageEvent } from "./page_events";
import { getAvatar, setAvatar } from "./storage";

// The centred square of a picture, the side of its shorter edge.
export function centreSquare(width: number, height: number): { sx: number; sy: number; side: number } {
  const side = Math.min(width, height);
  return { sx: (width - side) / 2, sy: (height - side) / 2, side };
}

export async function makeAvatar(file: Blob, size = 128): Promise<string> {
  const bitmap = await createImageBitmap(file);
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("拿不到 canvas 上下文");
  const { sx, sy, side } = centreSquare(bitmap.width, bitmap.height);
  ctx.drawImage(bitmap, sx, sy, side, side, 0, 0, size, size);
  bitmap.close?.();
  return canvas.toDataURL("image/png");
}

export function readAvatar(): string | null {
  return getAvatar();
}

export function saveAvatar(dataUrl: string): void {
  setAvatar(dataUrl);
  sendPageEvent("tamrisk:avatar");
}

export function clearAvatar(): void {
  try {
    setAvatar(null);
  } catch {
    /* nothing stored to remove */
  }
  sendPageEvent("tamrisk:avatar");
}
