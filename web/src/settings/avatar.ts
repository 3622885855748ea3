// The user's picture: a centred square of the chosen image scaled to a
// small PNG, kept in this browser only. Other parts of the page listen to
// "tamrisk:avatar" to redraw it.
import { getAvatar, setAvatar } from "../lib/storage";

export const readAvatar = getAvatar;

async function decode(file: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function makeAvatar(file: Blob, size = 128): Promise<string> {
  const image = await decode(file);
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("拿不到 canvas 上下文");
  const side = Math.min(image.naturalWidth, image.naturalHeight);
  const sx = (image.naturalWidth - side) / 2;
  const sy = (image.naturalHeight - side) / 2;
  context.drawImage(image, sx, sy, side, side, 0, 0, size, size);
  return canvas.toDataURL("image/png");
}

export function saveAvatar(dataUrl: string): void {
  setAvatar(dataUrl);
  window.dispatchEvent(new CustomEvent("tamrisk:avatar"));
}

export function clearAvatar(): void {
  try {
    setAvatar(null);
  } catch {
    /* nothing stored is as good as removed */
  }
  window.dispatchEvent(new CustomEvent("tamrisk:avatar"));
}
