#!/usr/bin/env python3
"""Tamrisk's MCP bridge: the seventeen agent tools over standard input/output.

An AI tool starts this script as its MCP server ("command": "python", the
script's absolute path as the only argument) and talks newline-delimited
JSON-RPC 2.0 with it. Each tool is one call of the agent API of a Tamrisk
server, made with the agent's bearer token; the server decides everything
(scopes, limits, what may change), and its refusals come back as tool errors
carrying the server's own text.

Environment:
  TAMRISK_URL          the server's address, default http://127.0.0.1:8787
  TAMRISK_TOKEN        the agent token; TAMRISK_AGENT_TOKEN when it is unset

Only protocol messages go to standard output; the few log lines go to
standard error. The token is sent in the Authorization header and nowhere
else: it is never logged nor put into an answer. Standard library only, so
that `python3 server.py` runs on a machine with nothing installed.
"""

import datetime
import ipaddress
import json
import os
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

BRIDGE_VERSION = "0.1.0"
DEFAULT_URL = "http://127.0.0.1:8787"
REQUEST_TIMEOUT_SECONDS = 30

# Newest first: a client asking for one of these gets it, any other client
# gets the newest and decides itself whether it can go on.
PROTOCOL_VERSIONS = ("2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05")

INSTRUCTIONS = (
    "Tamrisk 的日历工具。动手之前先 whoami，确认自己是谁、有什么权限；永远不要猜 id，"
    "从 list_events 或 invites 里拿。主人口述“明天的安排”时，先用 plan_day 做草稿："
    "草稿要等主人按“应用”才进日历，不要直接一条条 create_event。undo_plan 不带 planId 时"
    "撤销最近一次已应用的计划。找几个人共同的空闲时间用 availability，不要自己拿 list_events "
    "去求交集。缺 scope 时回 403 并写明缺哪个：告诉主人，不要重试。"
)

JSONRPC_PARSE_ERROR = -32700
JSONRPC_INVALID_REQUEST = -32600
JSONRPC_METHOD_NOT_FOUND = -32601
JSONRPC_INVALID_PARAMS = -32602
JSONRPC_INTERNAL_ERROR = -32603


def log(text):
    print("tamrisk-mcp: " + text, file=sys.stderr, flush=True)


# --- argument schemas --------------------------------------------------------

TIME = {
    "type": ["integer", "string"],
    "description": "Unix 纪元以来的毫秒数，或 ISO 8601（如 2026-03-18T15:00:00+08:00；不带时区按这台电脑的时区）",
}
MEMBER_IDS = {"type": "array", "items": {"type": "string"}, "description": "成员 id 的列表（从 members 里拿）"}
TASK_STATUS = {"type": "string", "enum": ["todo", "doing", "review", "done"]}
TASK_KIND = {"type": "string", "enum": ["task", "meeting", "visit", "call", "deadline", "other", "birthday"]}


def text(description):
    return {"type": "string", "description": description}


PATCH_FIELDS = {
    "title": text("标题"),
    "note": text("备注"),
    "startAt": TIME,
    "endAt": TIME,
    "allDay": {"type": "boolean"},
    "place": text("地点"),
    "participants": MEMBER_IDS,
    "status": TASK_STATUS,
}

PLAN_ITEM = {
    "type": "object",
    "properties": {
        "title": text("标题"),
        "startAt": TIME,
        "endAt": TIME,
        "note": text("备注"),
        "participants": MEMBER_IDS,
    },
    "required": ["title", "startAt", "endAt"],
}


class Tool:
    """One tool: its schema and the agent route it calls.

    `path` may hold {name} slots, filled from the arguments of that name;
    `body` and `query` list the arguments sent in the JSON body or the query
    under the route's own names; `aliases` maps the names the agent guide
    writes (member_id, task_id, ...) to those; `times` are the arguments
    (also inside `items` or `patch`) that may be ISO 8601 texts.
    """

    def __init__(self, name, description, method, path, properties=None, required=(), body=(),
                 query=(), aliases=None, auth=True):
        self.name = name
        self.description = description
        self.method = method
        self.path = path
        self.properties = properties or {}
        self.required = list(required)
        self.body = body
        self.query = query
        self.aliases = aliases or {}
        self.auth = auth

    def listing(self):
        schema = {"type": "object", "properties": self.properties, "additionalProperties": False}
        if self.required:
            schema["required"] = self.required
        return {"name": self.name, "description": self.description, "inputSchema": schema}


TOOLS = [
    Tool("redeem_code", "用主人给的邀请码换 token（POST /api/agent/redeem）。回答里的 token 是长期凭据，明文只出现这一次："
         "请主人把它写进 MCP 配置的 TAMRISK_TOKEN；这次会话接下来的调用直接用它。邀请码 7 天内有效，只能用一次。",
         "POST", "/api/agent/redeem", {"code": text("邀请码")}, required=["code"], body=["code"], auth=False),
    Tool("whoami", "我是谁、有哪些 scope、有哪些硬限制。动手之前先调一次。", "GET", "/api/agent/whoami"),
    Tool("members", "日历里的成员（人和 agent），不含已删除的。", "GET", "/api/agent/members"),
    Tool("list_events", "时间段内的活动（最多 500 条，别人的私密活动看不到）；from/to 可以是 ISO 8601，也可以是毫秒数，"
         "不给就不限；limit 只取前几条。重复的活动只有一条（它的第一次，带 recurringRule），从第一次起的每个时段都会列出它。",
         "GET", "/api/agent/tasks",
         {"from": TIME, "to": TIME, "limit": {"type": "integer", "minimum": 1}}),
    Tool("create_event", "新建活动：负责人总是你自己；as 默认 \"agent\"；写 \"me\" 需要 me:write，算主人自己的日程。"
         "主人口述一整天的安排时改用 plan_day 生成草稿，等主人按“应用”。",
         "POST", "/api/agent/tasks",
         {"title": text("标题"), "startAt": TIME, "endAt": TIME, "allDay": {"type": "boolean"},
          "note": text("备注"), "place": text("地点"), "kind": TASK_KIND, "participants": MEMBER_IDS,
          "as": {"type": "string", "enum": ["agent", "me"]}},
         required=["title", "startAt", "endAt"],
         body=["title", "startAt", "endAt", "allDay", "note", "place", "kind", "participants", "as"]),
    Tool("update_event", "改一条活动：patch 里只放允许的字段（title、note、startAt、endAt、allDay、place、participants、"
         "status）；参与者只有活动的创建人才能改。",
         "PATCH", "/api/agent/tasks/{id}",
         {"id": text("活动 id（从 list_events 里拿）"),
          "patch": {"type": "object", "properties": PATCH_FIELDS, "additionalProperties": False}},
         required=["id", "patch"]),
    Tool("write_note", "给活动的说明追加一个版本，需要 docs:write；返回 created: false 说明内容和上一版一样，没有新版本。",
         "POST", "/api/agent/tasks/{id}/docs",
         {"id": text("活动 id"), "content": text("说明的全文")}, required=["id", "content"], body=["content"],
         aliases={"note": "content"}),
    Tool("plan_day", "主人口述一天的安排时用它：只生成一份待定草稿，要等主人在界面上按“应用”才进日历；"
         "每个主人同时只有一份待定草稿，新的会替换旧的；最多 50 项。需要 tasks:write 或 me:write。",
         "POST", "/api/agent/plan",
         {"title": text("草稿的标题"), "items": {"type": "array", "items": PLAN_ITEM, "maxItems": 50}},
         required=["items"], body=["title", "items"]),
    Tool("undo_plan", "撤销一次已应用的计划：不带 planId 时撤销最近一次已应用的计划，只软删除那次计划写进去的活动；"
         "只能撤销自己排的。",
         "POST", "/api/agent/plan/undo", {"planId": text("计划 id，可以不给")}, body=["planId"],
         aliases={"plan_id": "planId"}),
    Tool("create_invite", "在系统内邀请这个成员的账号参加活动（不发邮件），需要 invites:create。",
         "POST", "/api/agent/invites", {"taskId": text("活动 id"), "memberId": text("成员 id")},
         required=["taskId", "memberId"], body=["taskId", "memberId"],
         aliases={"task_id": "taskId", "member_id": "memberId"}),
    Tool("book_meeting", "替主人约人：在 from～to 里找双方最早的共同空闲，建一个双方都是参与人的会议；对方有账号时再发一条"
         "系统内邀请（没有账号时回答里会写明）。需要 read、tasks:write 和 invites:create；没有共同空闲时回 400。",
         "POST", "/api/agent/book-meeting",
         {"memberId": text("对方的成员 id"), "from": TIME, "to": TIME,
          "durationMinutes": {"type": "integer", "minimum": 5, "maximum": 480, "description": "时长（分钟），默认 30"},
          "title": text("会议标题")},
         required=["memberId", "from", "to"], body=["memberId", "from", "to", "durationMinutes", "title"],
         aliases={"member_id": "memberId", "duration_minutes": "durationMinutes"}),
    Tool("read_session", "读活动下的讨论，从旧到新。", "GET", "/api/agent/tasks/{id}/session",
         {"id": text("活动 id")}, required=["id"], aliases={"task_id": "id", "taskId": "id"}),
    Tool("append_session", "往活动下的讨论里追加一条（去掉首尾空白后 1～8000 字），需要 docs:write。",
         "POST", "/api/agent/tasks/{id}/session", {"id": text("活动 id"), "body": text("这一条的内容")},
         required=["id", "body"], body=["body"], aliases={"task_id": "id", "taskId": "id", "text": "body"}),
    Tool("invites", "收到的、还没回答的系统内邀请。", "GET", "/api/agent/invites"),
    Tool("accept_invite", "接受一条系统内邀请（id 从 invites 里拿）。", "POST", "/api/agent/invites/{id}/accept",
         {"id": text("邀请 id")}, required=["id"], aliases={"invite_id": "id"}),
    Tool("decline_invite", "谢绝一条系统内邀请（id 从 invites 里拿）。", "POST", "/api/agent/invites/{id}/decline",
         {"id": text("邀请 id")}, required=["id"], aliases={"invite_id": "id"}),
    Tool("availability", "几个人共同的空闲时间：members 写成员的名字或 id，不给就是所有人。只算这台电脑上有的数据。"
         "不要自己拿 list_events 去求交集。",
         "GET", "/api/agent/availability",
         {"members": {"type": "array", "items": {"type": "string"}, "description": "成员的名字或 id"},
          "from": TIME, "to": TIME,
          "min_minutes": {"type": "integer", "minimum": 1, "description": "空闲至少多少分钟，默认 60"}},
         required=["from", "to"], query=["members", "from", "to", "min_minutes"]),
]
TOOLS_BY_NAME = {tool.name: tool for tool in TOOLS}

TIME_NAMES = {"startAt", "endAt", "from", "to"}


class ToolError(Exception):
    """A call that ends as a tool error: the text is what the agent reads."""


# --- argument conversion -----------------------------------------------------

def to_instant(name, value):
    """Milliseconds since the epoch from a number or an ISO 8601 text."""
    if isinstance(value, bool):
        raise ToolError(f"{name} 应该是毫秒数或 ISO 8601 时间，不是 {json.dumps(value)}")
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str):
        written = value.strip()
        if re.fullmatch(r"-?[0-9]+", written):
            return int(written)
        # Older Pythons read no "Z" suffix.
        if written.endswith(("Z", "z")):
            written = written[:-1] + "+00:00"
        try:
            moment = datetime.datetime.fromisoformat(written)
        except ValueError:
            moment = None
        if moment is not None:
            if moment.tzinfo is None:
                moment = moment.astimezone()  # the zone of this computer
            return int(round(moment.timestamp() * 1000))
    raise ToolError(f"{name} 看不懂：{json.dumps(value, ensure_ascii=False)}（用毫秒数或 ISO 8601）")


def with_instants(values):
    """The object with every time field as milliseconds; others unchanged."""
    out = {}
    for key, value in values.items():
        out[key] = to_instant(key, value) if key in TIME_NAMES and value is not None else value
    return out


def named_arguments(tool, arguments):
    """The arguments under the route's names; unknown names are refused so a
    misspelt field is not silently dropped."""
    out = {}
    for key, value in arguments.items():
        name = tool.aliases.get(key, key)
        if name not in tool.properties:
            accepted = "、".join(tool.properties) or "（没有参数）"
            raise ToolError(f"{tool.name} 不认识参数 {key}；能用的是：{accepted}")
        out[name] = value
    return out


def path_of(tool, arguments):
    path = tool.path
    while "{" in path:
        start = path.index("{")
        end = path.index("}", start)
        slot = path[start + 1:end]
        value = arguments.get(slot)
        if not isinstance(value, str) or not value.strip():
            raise ToolError(f"{tool.name} 缺少参数 {slot}")
        # The whole value is one path segment: a "/" or ".." in an id must not
        # reach another route.
        path = path[:start] + urllib.parse.quote(value.strip(), safe="") + path[end + 1:]
    return path


def overlaps(task, start, end):
    """Whether the task lies in [start, end); None bounds are open."""
    task_start = task.get("startAt")
    if task_start is None:
        return start is None and end is None
    if task.get("recurringRule"):
        # A repeating task is one row at its first occurrence, and the route
        # does not expand it: any window after that start may hold one of its
        # occurrences, so it is kept there with its rule for the agent to read.
        return end is None or task_start < end
    task_end = task.get("endAt")
    if task_end is None or task_end <= task_start:
        return (start is None or task_start >= start) and (end is None or task_start < end)
    return (start is None or task_end > start) and (end is None or task_start < end)


# --- the agent API -------------------------------------------------------------

class Server:
    """The Tamrisk server the tools call, with the token of this session."""

    def __init__(self, base_url, token):
        self.base_url = base_url.rstrip("/")
        self.token = token
        host = urllib.parse.urlsplit(self.base_url).hostname or ""
        # A proxy has no business seeing the bearer token of a local server.
        handlers = [urllib.request.ProxyHandler({})] if is_loopback(host) else []
        self.opener = urllib.request.build_opener(*handlers)

    def call(self, method, path, body=None, query=None, auth=True):
        """The decoded JSON answer; ToolError with the server's text otherwise."""
        url = self.base_url + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = None
        if method in ("POST", "PATCH"):
            data = json.dumps(body if body is not None else {}).encode("ascii")
        request = urllib.request.Request(url, data=data, method=method)
        request.add_header("Accept", "application/json")
        if data is not None:
            request.add_header("Content-Type", "application/json")
        if auth and self.token:
            # Unredirected: a redirect to another host does not take the token along.
            request.add_unredirected_header("Authorization", "Bearer " + self.token)
        try:
            with self.opener.open(request, timeout=REQUEST_TIMEOUT_SECONDS) as answer:
                status, raw = answer.status, answer.read()
        except urllib.error.HTTPError as refusal:
            status, raw = refusal.code, refusal.read()
        except (urllib.error.URLError, OSError) as failure:
            reason = getattr(failure, "reason", failure)
            raise ToolError(f"连不上 {self.base_url}：{reason}。程序没开，或换了端口："
                            "请主人打开 Tamrisk；端口看日志 logs/tamrisk.log 里“中心服务就绪”那一行") from None
        decoded = decode_json(raw)
        if 200 <= status < 300:
            return decoded if decoded is not None else {}
        if isinstance(decoded, dict) and isinstance(decoded.get("error"), str):
            message = decoded["error"]
        else:
            message = raw.decode("utf-8", "replace").strip()[:500] or "（没有说明）"
        raise ToolError(f"{status} {message}")


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def decode_json(raw):
    try:
        return json.loads(raw.decode("utf-8")) if raw else None
    except (UnicodeDecodeError, ValueError):
        return None


def run_tool(server, tool, arguments):
    """The route's answer to one call of the tool."""
    named = named_arguments(tool, arguments)
    path = path_of(tool, named)

    if tool.name == "update_event":
        patch = named.get("patch")
        if not isinstance(patch, dict):
            raise ToolError("update_event 的 patch 应该是一个对象，例如 {\"title\": \"新标题\"}")
        return server.call("PATCH", path, body=with_instants(patch))

    if tool.name == "plan_day":
        body = {key: named[key] for key in tool.body if key in named}
        if isinstance(body.get("items"), list):
            body["items"] = [with_instants(item) if isinstance(item, dict) else item for item in body["items"]]
        return server.call("POST", path, body=body)

    if tool.name == "list_events":
        start = to_instant("from", named["from"]) if named.get("from") is not None else None
        end = to_instant("to", named["to"]) if named.get("to") is not None else None
        answer = server.call("GET", path)
        tasks = [task for task in answer.get("tasks", []) if overlaps(task, start, end)]
        limit = named.get("limit")
        if isinstance(limit, int) and not isinstance(limit, bool) and limit > 0:
            tasks = tasks[:limit]
        return {**answer, "tasks": tasks}

    if tool.query:
        values = with_instants({key: named[key] for key in tool.query if named.get(key) is not None})
        if isinstance(values.get("members"), list):
            values["members"] = ",".join(str(member) for member in values["members"])
        return server.call(tool.method, path, query=values)

    body = with_instants({key: named[key] for key in tool.body if key in named})
    answer = server.call(tool.method, path, body=body, auth=tool.auth)
    if tool.name == "redeem_code" and isinstance(answer, dict) and answer.get("token"):
        # The rest of this session speaks as the agent that just joined.
        server.token = answer["token"]
        log("邀请码已换成 token；这次会话接下来都用它")
    return answer


def tool_result(value, failed=False):
    if isinstance(value, str):
        shown = value
    else:
        shown = json.dumps(value, ensure_ascii=False)
    return {"content": [{"type": "text", "text": shown}], "isError": failed}


# --- JSON-RPC ------------------------------------------------------------------

class Session:
    def __init__(self, server):
        self.server = server

    def initialize(self, params):
        asked = params.get("protocolVersion")
        version = asked if asked in PROTOCOL_VERSIONS else PROTOCOL_VERSIONS[0]
        return {
            "protocolVersion": version,
            "capabilities": {"tools": {"listChanged": False}},
            "serverInfo": {"name": "tamrisk", "title": "Tamrisk", "version": BRIDGE_VERSION},
            "instructions": INSTRUCTIONS,
        }

    def call_tool(self, params):
        tool = TOOLS_BY_NAME.get(params.get("name"))
        if tool is None:
            raise RpcError(JSONRPC_INVALID_PARAMS, f"Unknown tool: {params.get('name')}")
        arguments = params.get("arguments")
        if arguments is None:
            arguments = {}
        if not isinstance(arguments, dict):
            raise RpcError(JSONRPC_INVALID_PARAMS, "arguments must be an object")
        try:
            return tool_result(run_tool(self.server, tool, arguments))
        except ToolError as refusal:
            return tool_result(str(refusal), failed=True)

    def answer(self, method, params):
        if method == "initialize":
            return self.initialize(params)
        if method == "ping":
            return {}
        if method == "tools/list":
            return {"tools": [tool.listing() for tool in TOOLS]}
        if method == "tools/call":
            return self.call_tool(params)
        raise RpcError(JSONRPC_METHOD_NOT_FOUND, f"Method not found: {method}")

    def handle(self, message):
        """The response to one message, or None for notifications and responses."""
        if not isinstance(message, dict) or message.get("jsonrpc") != "2.0":
            return error_response(None, JSONRPC_INVALID_REQUEST, "Invalid Request")
        method = message.get("method")
        if not isinstance(method, str):
            return None  # a response to something we never ask, or noise
        if "id" not in message:
            return None  # notifications/initialized, cancelled, ...: nothing to answer
        request_id = message["id"]
        params = message.get("params")
        if params is None:
            params = {}
        if not isinstance(params, dict):
            return error_response(request_id, JSONRPC_INVALID_PARAMS, "params must be an object")
        try:
            return {"jsonrpc": "2.0", "id": request_id, "result": self.answer(method, params)}
        except RpcError as failure:
            return error_response(request_id, failure.code, failure.message)
        except Exception as failure:  # a fault of the bridge must not end the session
            log(f"{method} 出错：{type(failure).__name__}")
            return error_response(request_id, JSONRPC_INTERNAL_ERROR, f"Internal error: {type(failure).__name__}")

    def handle_line(self, line):
        try:
            message = json.loads(line)
        except ValueError:
            return error_response(None, JSONRPC_PARSE_ERROR, "Parse error")
        if isinstance(message, list):
            if not message:
                return error_response(None, JSONRPC_INVALID_REQUEST, "Invalid Request")
            answers = [answer for answer in map(self.handle, message) if answer is not None]
            return answers or None
        return self.handle(message)


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


def error_response(request_id, code, message):
    return {"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}}


def configured_token(environ):
    for name in ("TAMRISK_TOKEN", "TAMRISK_AGENT_TOKEN"):
        value = environ.get(name, "").strip()
        if value:
            return value
    return None


def main():
    protocol_out = sys.stdout.buffer
    # Whatever else might print lands on standard error, not in the protocol.
    sys.stdout = sys.stderr
    base_url = os.environ.get("TAMRISK_URL", "").strip() or DEFAULT_URL
    token = configured_token(os.environ)
    log(f"连到 {base_url}，" + ("带着 agent token" if token else "还没有 token（先用 redeem_code 换一个）"))
    session = Session(Server(base_url, token))
    for raw in sys.stdin.buffer:
        line = raw.strip()
        if not line:
            continue
        answer = session.handle_line(line.decode("utf-8", "replace"))
        if answer is None:
            continue
        # ASCII escapes: no text the client sent can make the stream invalid UTF-8.
        protocol_out.write(json.dumps(answer, separators=(",", ":")).encode("ascii") + b"\n")
        protocol_out.flush()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
