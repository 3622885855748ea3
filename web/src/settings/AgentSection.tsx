// "Agent": bearer tokens for agent members and their scopes. A new token is
// shown once, from this section's state only; it is never logged or stored.
import type { AgentTokensAnswer } from "../lib/answers";
import { useEffect, useState } from "preact/hooks";
import type { AppState } from "../lib/app_state";
import { api } from "../lib/client";
import {
  isDangerousScope,
  needsScopeConfirm,
  scopeConfirmText,
  scopeLabel,
  tokenStateText,
  toggledScopes,
  type AgentToken,
} from "../lib/settings";
import { errorText } from "../lib/errors";

export type AgentProps = Pick<AppState, "user">;



const EMPTY: AgentTokensAnswer = { tokens: [], agents: [], allScopes: [] };

function readAnswer(a: Partial<AgentTokensAnswer> | null): AgentTokensAnswer {
  if (!a) return EMPTY;
  return {
    tokens: Array.isArray(a.tokens) ? a.tokens : [],
    agents: Array.isArray(a.agents) ? a.agents : [],
    allScopes: Array.isArray(a.allScopes) ? a.allScopes : [],
  };
}

function ScopeName({ scope }: { scope: string }) {
  return (
    <>
      {scopeLabel(scope)}
      {isDangerousScope(scope) && <span class="scope-danger">（危险）</span>}
    </>
  );
}

export function AgentSection(app: AgentProps & { shown: boolean }) {
  const shown = app.shown;
  const [data, setData] = useState<AgentTokensAnswer>(EMPTY);
  const [agentId, setAgentId] = useState<string | null>(null);
  const [label, setLabel] = useState("");
  const [scopes, setScopes] = useState<string[]>(["read"]);
  const [shownToken, setShownToken] = useState<string | null>(null);

  const load = () =>
    api.agentTokens().then(
      (a) => {
        const next = readAnswer(a);
        setData(next);
        setAgentId((id) => (id !== null && next.agents.some((m) => m.id === id) ? id : (next.agents[0]?.id ?? null)));
      },
      () => setData((d) => ({ ...d, tokens: [] })),
    );

  const signedIn = app.user !== null;
  useEffect(() => {
    if (shown && signedIn) void load();
  }, [shown, signedIn]);

  const create = async () => {
    if (agentId === null) return;
    try {
      const answer = await api.createAgentToken(agentId, label.trim(), scopes);
      setShownToken(answer?.token ?? "");
      setLabel("");
      await load();
    } catch (e) {
      window.alert(errorText(e));
    }
  };

  const toggle = async (token: AgentToken, scope: string, on: boolean) => {
    if (needsScopeConfirm(scope, on) && !window.confirm(scopeConfirmText(scope))) return;
    try {
      await api.updateAgentTokenScopes(token.id, toggledScopes(token.scopes, scope, on));
      await load();
    } catch (e) {
      window.alert(errorText(e));
    }
  };

  // A failed revoke or restore leaves the list as it was.
  const flip = (token: AgentToken) =>
    (token.revoked ? api.restoreAgentToken(token.id) : api.revokeAgentToken(token.id)).then(load, () => {});

  const agentName = (id: string) => data.agents.find((m) => m.id === id)?.displayName ?? "（agent）";
  return (
    <>
      <div class="settings-block">
        <h3>Agent</h3>
        <p class="settings-note">
          给 agent 发一串 token，它就能用 <code>/api/agent/*</code> 读写这里的日程。 权限按 scope 给：读 / 改活动 /
          写文档。<strong>删东西、改成员、发邀请、发邮件它做不到</strong> —— 接口里根本没有那些路由。
        </p>
      </div>
      {data.agents.length === 0 ? (
        <p class="settings-note no-agents">工作区里还没有 agent 成员。先到「个人资料 → tamrisker」里加一个（类型选 agent）。</p>
      ) : (
        <div class="settings-block new-token">
          <h4>新建 token</h4>
          <div class="settings-row">
            <select aria-label="选哪个 agent" value={agentId ?? ""} onChange={(e) => setAgentId(e.currentTarget.value)}>
              {data.agents.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.displayName}
                </option>
              ))}
            </select>
            <input
              class="token-purpose"
              aria-label="用途"
              placeholder="用途（比如「笔记本上的 claude」）"
              value={label}
              onInput={(e) => setLabel(e.currentTarget.value)}
            />
          </div>
          <div class="scope-choices">
            {data.allScopes.map((scope) => (
              <label key={scope} class="scope-choice">
                <input
                  type="checkbox"
                  data-scope={scope}
                  checked={scopes.includes(scope)}
                  onChange={(e) => setScopes((list) => toggledScopes(list, scope, e.currentTarget.checked))}
                />
                <ScopeName scope={scope} />
              </label>
            ))}
          </div>
          <button type="button" disabled={label.trim() === "" || scopes.length === 0} onClick={() => void create()}>
            生成 token
          </button>
          {shownToken !== null && (
            <div class="settings-secret-box">
              <p>这串 token 只显示这一次：</p>
              <code class="settings-secret agent-token">{shownToken}</code>
            </div>
          )}
        </div>
      )}
      <div class="settings-block tokens-block">
        <h4>已有的 token</h4>
        {data.tokens.length === 0 ? (
          <p class="settings-empty">还没发过。</p>
        ) : (
          data.tokens.map((token) => (
            <div key={token.id} class="token-row" data-token-id={token.id} data-revoked={String(token.revoked)}>
              <div class="settings-row">
                <b>{agentName(token.memberId)}</b>
                <span class="token-label">{token.label}</span>
                <span class="token-state">{tokenStateText(token)}</span>
                <button type="button" onClick={() => void flip(token)}>
                  {token.revoked ? "恢复" : "撤销"}
                </button>
              </div>
              <div class="scope-choices">
                {data.allScopes.map((scope) => (
                  <label key={scope} class="scope-choice" data-danger={String(isDangerousScope(scope))}>
                    <input
                      type="checkbox"
                      role="switch"
                      data-scope={scope}
                      checked={token.scopes.includes(scope)}
                      disabled={token.revoked}
                      onChange={(e) => {
                        const on = e.currentTarget.checked;
                        // The box shows the server's state until the reload.
                        e.currentTarget.checked = !on;
                        void toggle(token, scope, on);
                      }}
                    />
                    <ScopeName scope={scope} />
                  </label>
                ))}
              </div>
            </div>
          ))
        )}
      </div>
    </>
  );
}
