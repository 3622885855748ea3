// The sign-in state: whether the gate has let the page through, whether it
// is forced back, with what intent, and the signed-in user.
import { useCallback, useMemo, useState } from "preact/hooks";
import { api, type SessionUserInfo } from "../lib/client";
import { setToken } from "../lib/storage";
import type { GateIntent } from "./SignInGate";
import type { Account } from "../lib/app_state";

export function useAccess(closeDialogs: () => void) {
  const [ready, setReady] = useState(false);
  const [forced, setForced] = useState(false);
  const [intent, setIntent] = useState<GateIntent>("login");
  const [user, setUser] = useState<SessionUserInfo | null>(null);
  const toGate = useCallback((next?: GateIntent) => {
    if (next) setIntent(next);
    setForced(true);
    setReady(false);
  }, []);
  const account = useMemo<Account>(
    () => ({
      user,
      logout: async () => {
        await api.logout().catch(() => {});
        setToken(null);
        setUser(null);
        closeDialogs();
        toGate();
      },
      createAccount: () => {
        closeDialogs();
        toGate("bootstrap");
      },
    }),
    [user, closeDialogs, toGate],
  );
  const signedIn = useCallback((u: SessionUserInfo | null) => {
    setUser(u);
    setForced(false);
    setReady(true);
  }, []);
  const withoutAccount = useCallback(() => {
    setUser(null);
    setReady(true);
  }, []);
  return { account, gateShown: !ready || forced, forced, intent, toGate, signedIn, withoutAccount };
}
