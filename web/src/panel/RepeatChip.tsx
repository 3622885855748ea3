// The repeat chip with its menu of presets and the dialog of a custom rule.
import { useState } from "preact/hooks";
import { ruleLabel } from "../lib/repeat_rule";
import { RepeatDialog } from "../repeat/RepeatDialog";
import { RepeatMenu } from "../repeat/RepeatMenu";

interface RepeatChipProps {
  rule: string;
  start: number;
  labelStart: Date | null;
  onRule(rule: string): void;
}

export function RepeatChip({ rule, start, labelStart, onRule }: RepeatChipProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  return (
    <div class="panel-anchor">
      <button
        type="button"
        class="panel-chip repeat-chip"
        aria-pressed={rule !== ""}
        aria-expanded={menuOpen}
        onClick={() => setMenuOpen((o) => !o)}
      >
        {ruleLabel(rule, labelStart)}
      </button>
      {menuOpen && (
        <RepeatMenu
          rule={rule}
          start={start}
          onPick={(next) => {
            setMenuOpen(false);
            onRule(next);
          }}
          onCustom={() => {
            setMenuOpen(false);
            setDialogOpen(true);
          }}
        />
      )}
      {dialogOpen && (
        <RepeatDialog
          rule={rule}
          start={start}
          onCancel={() => setDialogOpen(false)}
          onDone={(next) => {
            setDialogOpen(false);
            onRule(next);
          }}
        />
      )}
    </div>
  );
}
