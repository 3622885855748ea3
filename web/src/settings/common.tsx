// Small pieces the settings sections share: how an error reads, a copy to
// the clipboard that may be refused, and a text made of plain and bold runs.
import type { TextPiece } from "../lib/settings";

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A refused copy (no permission, no focus) is not worth an error line.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    /* ignored */
  }
}

export function Pieces({ pieces }: { pieces: TextPiece[] }) {
  return (
    <>
      {pieces.map((p, i) => (p.bold ? <b key={i}>{p.text}</b> : <span key={i}>{p.text}</span>))}
    </>
  );
}

export function ErrorLine({ error, prefix = "出错了：" }: { error: string | null; prefix?: string }) {
  if (error === null) return null;
  return (
    <p class="settings-error" role="alert">
      {prefix}
      {error}
    </p>
  );
}

export function Choice<T extends string | number>({
  value,
  options,
  onChange,
  label,
  disabled,
}: {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange(value: T): void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <select
      aria-label={label}
      value={String(value)}
      disabled={disabled}
      onChange={(e) => {
        const picked = options.find(([v]) => String(v) === e.currentTarget.value);
        if (picked) onChange(picked[0]);
      }}
    >
      {options.map(([v, text]) => (
        <option key={String(v)} value={String(v)}>
          {text}
        </option>
      ))}
    </select>
  );
}
