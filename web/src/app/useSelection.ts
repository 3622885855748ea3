// The chosen chips and the task open in the panel. A plain click chooses one
// chip (or lets go of it when it is the only one chosen); an additive click
// adds or removes it.
import { useMemo, useState } from "preact/hooks";
import type { Selection } from "../lib/app_state";

export function useSelection(): [Selection, (id: string | null) => void] {
  const [selectedIds, selectIds] = useState<string[]>([]);
  const [openTaskId, setOpenTaskId] = useState<string | null>(null);
  const selection = useMemo<Selection>(() => {
    const clearSelection = () => {
      selectIds([]);
      setOpenTaskId(null);
    };
    return {
      selectedIds,
      openTaskId,
      select: (id, additive) => {
        if (additive) return selectIds((ids) => (ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]));
        if (selectedIds.length === 1 && selectedIds[0] === id) clearSelection();
        else selectIds([id]);
      },
      selectIds,
      clearSelection,
    };
  }, [selectedIds, openTaskId]);
  return [selection, setOpenTaskId];
}
