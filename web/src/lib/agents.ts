// The agent invitation's instruction text and the rule that decides which
// redeemed codes raise the agent-joined notice.

export const JOINED_LOOKBACK_MS = 600_000;

// `server` is the address the page was opened on, where this server
// listens (the agent's own machine reaches it there too).
export function agentInstruction(code: string, server: string): string {
  return [
    "Tamrisk 的邀请码是 " + code + "。请按这个码加入 Tamrisk：",
    "①在这台电脑上找到 Tamrisk 的安装目录，读里面的 AGENTS.md 与 docs/agent-api.md；",
    "②调 MCP 工具 redeem_code(code) 或 POST " + server + "/api/agent/redeem {code} 换长期 token；",
    "③把 token 写进 MCP 配置的 TAMRISK_TOKEN，之后就能用 MCP 读写日历。",
    "这个码 7 天内有效、只能用一次。",
  ].join("\n");
}

export interface InviteCodeRecord {
  label?: string | null;
  usedAt?: number | null;
}

// `ack` is the stored acknowledgement (0 when there is none).
export function joinedThreshold(now: number, ack: number): number {
  return Math.max(now - JOINED_LOOKBACK_MS, ack);
}

export interface Joined {
  label: string;
  threshold: number;
}

// Codes used after the threshold, the latest of which the notice names.
export function takeJoined(codes: readonly InviteCodeRecord[], threshold: number): Joined | null {
  const used = codes
    .filter((c) => typeof c.usedAt === "number" && c.usedAt > threshold)
    .sort((a, b) => a.usedAt! - b.usedAt!);
  const last = used[used.length - 1];
  if (!last) return null;
  return { label: last.label || "agent", threshold: last.usedAt! + 1 };
}
