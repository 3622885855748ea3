// The preferences kept in the browser: theme, view settings, notifications
// and the members hidden from the calendar. Each is read from its one
// preference store, so every reader sees a change at once.
import { useEffect, useMemo } from "preact/hooks";
import {
  hiddenMembersPreference,
  notifyPreference,
  themePreference,
  usePreference,
  viewPreference,
} from "../lib/preferences";
import { applyTheme } from "../lib/theme";
import type { StoredPrefs } from "../lib/app_state";

export function useStoredPrefs(): StoredPrefs {
  const [theme, setTheme] = usePreference(themePreference);
  const [viewPrefs, setViewPrefs] = usePreference(viewPreference);
  const [notifyPrefs, setNotifyPrefs] = usePreference(notifyPreference);
  const [hiddenMembers, storeHiddenMembers] = usePreference(hiddenMembersPreference);
  useEffect(() => applyTheme(theme), [theme]);
  return useMemo(
    () => ({
      theme,
      viewPrefs,
      notifyPrefs,
      hiddenMembers,
      setTheme,
      setViewPrefs,
      setNotifyPrefs,
      setMemberShown: (id, shown) =>
        storeHiddenMembers(
          shown ? hiddenMembers.filter((x) => x !== id) : hiddenMembers.includes(id) ? hiddenMembers : [...hiddenMembers, id],
        ),
      setHiddenMembers: (ids) => storeHiddenMembers([...new Set(ids)]),
    }),
    [theme, viewPrefs, notifyPrefs, hiddenMembers],
  );
}
