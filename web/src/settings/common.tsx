// Small pieces the settings sections share: a text made of plain and bold
// runs, the error line and the choice box.
import type { TextPiece } from "../lib/settings";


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
