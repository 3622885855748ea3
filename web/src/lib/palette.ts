// The command palette's list handling: filtering, sections and the moving
// active row, kept apart from the dialog that draws them.

export interface Command {
  id: string;
  group: string;
  label: string;
  keys?: string;
  hint?: string;
  disabled?: boolean;
  run(): void;
}

export function filterCommands(commands: readonly Command[], query: string): Command[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...commands];
  return commands.filter((c) => c.label.toLowerCase().includes(q) || c.group.toLowerCase().includes(q));
}

// Runs of consecutive commands of one group, each headed by the group.
export function sections(commands: readonly Command[]): { group: string; commands: Command[] }[] {
  const out: { group: string; commands: Command[] }[] = [];
  for (const c of commands) {
    const last = out[out.length - 1];
    if (last && last.group === c.group) last.commands.push(c);
    else out.push({ group: c.group, commands: [c] });
  }
  return out;
}

export function firstEnabled(commands: readonly Command[]): number {
  return commands.findIndex((c) => !c.disabled);
}

// The next enabled row in the direction, staying put at the ends.
export function moveActive(commands: readonly Command[], active: number, direction: 1 | -1): number {
  for (let i = active + direction; i >= 0 && i < commands.length; i += direction) {
    if (!commands[i]!.disabled) return i;
  }
  return active;
}
