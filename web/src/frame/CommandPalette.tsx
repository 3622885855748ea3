// The command palette (Ctrl K): a filtered list of commands in sections,
// moved through with the arrow keys and run with Enter or a click.
import { useRef, useState } from "preact/hooks";
import { filterCommands, firstEnabled, moveActive, sections, type Command } from "../lib/palette";
import { isActingEnter, useFocusOnShow, useWindowKeydown } from "../lib/keys";

export function CommandPalette({ commands, onClose }: { commands: Command[]; onClose(): void }) {
  const [query, setQuery] = useState("");
  const shown = filterCommands(commands, query);
  const [active, setActive] = useState(() => firstEnabled(shown));
  const field = useRef<HTMLInputElement>(null);
  useFocusOnShow(field);
  // Escape closes the palette wherever the focus went; the field's own
  // handler stops it first when the field has the focus.
  useWindowKeydown((e) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    e.preventDefault();
    onClose();
  });

  const run = (c: Command | undefined) => {
    if (!c || c.disabled) return;
    onClose();
    c.run();
  };
  let index = -1;
  return (
    <>
      <div class="palette-scrim" onMouseDown={onClose} />
      <div class="palette" role="dialog" aria-label="命令面板">
        <input
          ref={field}
          class="palette-field"
          placeholder="输入命令…"
          value={query}
          onInput={(e) => {
            const q = e.currentTarget.value;
            setQuery(q);
            setActive(firstEnabled(filterCommands(commands, q)));
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              setActive((a) => moveActive(shown, a, e.key === "ArrowDown" ? 1 : -1));
            } else if (isActingEnter(e)) {
              e.preventDefault();
              run(shown[active]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              onClose();
            }
          }}
        />
        <div class="palette-list" role="listbox">
          {shown.length === 0 && <div class="palette-empty">没有匹配的命令</div>}
          {sections(shown).map((s, si) => (
            <div class="palette-section" key={si}>
              <div class="palette-group">{s.group}</div>
              {s.commands.map((c) => {
                const i = ++index;
                return (
                  <div
                    key={c.id}
                    class="palette-row"
                    role="option"
                    data-id={c.id}
                    aria-selected={i === active}
                    data-disabled={String(!!c.disabled)}
                    title={c.disabled ? c.hint : undefined}
                    onMouseEnter={() => !c.disabled && setActive(i)}
                    onClick={() => run(c)}
                  >
                    <span class="palette-label">{c.label}</span>
                    {c.disabled && <span class="tag">还没做</span>}
                    {c.keys && <span class="palette-keys">{c.keys}</span>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        <div class="palette-foot">
          <kbd>↑</kbd>
          <kbd>↓</kbd> 导航 <kbd>↵</kbd> 执行 <kbd>Esc</kbd> 关闭
        </div>
      </div>
    </>
  );
}
