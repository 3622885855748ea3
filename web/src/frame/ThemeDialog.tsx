// "设置主题…": automatic, light or dark.
import { useWindowKeydown } from "../lib/keys";
import type { ThemeChoice } from "../lib/storage";

const ROWS: { theme: ThemeChoice; label: string; keys?: string }[] = [
  { theme: "auto", label: "自动" },
  { theme: "light", label: "浅色模式" },
  { theme: "dark", label: "深色模式", keys: "Ctrl Shift L" },
];

export function ThemeDialog({ theme, onChoose, onClose }: { theme: ThemeChoice; onChoose(t: ThemeChoice): void; onClose(): void }) {
  useWindowKeydown((e) => e.key === "Escape" && onClose());
  return (
    <>
      <div class="palette-scrim" onMouseDown={onClose} />
      <div class="palette theme-dialog" role="dialog" aria-label="设置主题">
        <div class="palette-group">设置主题…</div>
        {ROWS.map((r) => (
          <button
            type="button"
            key={r.theme}
            class="palette-row"
            aria-pressed={theme === r.theme}
            onClick={() => {
              onChoose(r.theme);
              onClose();
            }}
          >
            <span class="check">{theme === r.theme ? "✓" : ""}</span>
            <span class="palette-label">{r.label}</span>
            {r.keys && <span class="palette-keys">{r.keys}</span>}
          </button>
        ))}
      </div>
    </>
  );
}
