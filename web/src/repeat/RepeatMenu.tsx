// The repeat chip's menu: the seven presets built from the task's start, the
// custom dialog and, while a rule is set, the way back to no repetition.
import { repeatPresets } from "../lib/repeat_rule";
import "../styles/repeat.css";

export interface RepeatMenuProps {
  rule: string | null | undefined;
  start: number | null | undefined;
  onPick(rule: string): void;
  onCustom(): void;
}

export function RepeatMenu({ rule, start, onPick, onCustom }: RepeatMenuProps) {
  const presets = repeatPresets(new Date(start ?? Date.now()));
  return (
    <div class="panel-menu repeat-menu" role="menu">
      {presets.map((p) => (
        <button
          key={p.rule}
          type="button"
          role="menuitemradio"
          aria-checked={p.rule === rule}
          class="panel-menu-row"
          onClick={() => onPick(p.rule)}
        >
          {p.label}
        </button>
      ))}
      <div class="panel-menu-sep" />
      <button type="button" role="menuitem" class="panel-menu-row" onClick={onCustom}>
        自定义…
      </button>
      {rule ? (
        <button type="button" role="menuitem" class="panel-menu-row" onClick={() => onPick("")}>
          不重复
        </button>
      ) : null}
    </div>
  );
}
