// The agent's reading routes: who it is and what it may do, the audit log of
// all agents, the live members and the tasks it may see. Who-am-I is free (no
// scope, no limit, no audit); the others need "read" and count against the
// token's read limit.
#pragma once

#include <array>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::agent_api {

// Told to every agent by who-am-I, in this order; the last one names the
// write limit.
inline constexpr std::array<std::string_view, 5> AGENT_HARD_LIMITS = {
    "不能删除任何东西（活动 / 文档 / 成员）",
    "发邀请 / 发邮件 / 拉人改成员 默认关闭 —— 主人可以在设置 → Agent 里打开",
    "写进来的条目 origin 一律是 agent（不能伪装成人）",
    "只能改白名单字段：标题 / 备注 / 时间 / 地点 / 参与者",
    "写操作每分钟最多 60 次",
};

// GET /api/agent/whoami
server::Response whoami(const server::AppState& state, server::Request& request);
// GET /api/agent/audit: the 50 newest entries of every agent.
server::Response list_audit(const server::AppState& state, server::Request& request);
// GET /api/agent/members: members not deleted, in creation order.
server::Response list_members(const server::AppState& state, server::Request& request);
// GET /api/agent/tasks: of the 500 earliest live tasks, those the agent may see.
server::Response list_tasks(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::agent_api
