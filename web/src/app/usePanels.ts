// Which sides of the frame are shown, the search of the right panel and the
// new event drafted there. Starting a draft shows the panel it is made in.
import { useMemo, useState } from "preact/hooks";
import type { StartParams } from "../lib/params";
import type { Draft, Panels } from "../lib/app_state";

export function usePanels(start: StartParams): Panels {
  const [sidebarOpen, setSidebarOpen] = useState(start.sidebarOpen);
  const [panelOpen, setPanelOpen] = useState(start.panelOpen);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchQuery, setSearchQuery] = useState("");
  const [workspaceOpen, setWorkspaceOpen] = useState(false);
  const [draft, setDraft] = useState<Draft | null>(null);
  return useMemo(
    () => ({
      sidebarOpen,
      panelOpen,
      searchOpen,
      searchQuery,
      workspaceOpen,
      draft,
      setSidebarOpen,
      setPanelOpen,
      setSearch: (open, query) => {
        setSearchOpen(open);
        if (query !== undefined) setSearchQuery(query);
      },
      setWorkspaceOpen,
      startDraft: (d) => {
        setDraft(d);
        setSearchOpen(false);
        setPanelOpen(true);
      },
      cancelDraft: () => setDraft(null),
    }),
    [sidebarOpen, panelOpen, searchOpen, searchQuery, workspaceOpen, draft],
  );
}
