/*
 * Lets an agent read and extend a task's thread and add versions to its note document. Each
 * builder gets the agent from framed_agent, then asks thread_open_to on a read connection, and
 * only then looks at the text it was sent. The two writing builders release that connection before
 * write_in_group runs their store calls. An audit record is made last, so a request that fails
 * earlier gets none from this code.
 */
#include "routes/agent_threads.h"

#include "api/agent_bodies.h"
#include "api/json_forms.h"
#include "api/task_bodies.h"
#include "domain/validate_text.h"
#include "routes/agent_frame.h"
#include "routes/answer.h"
#include "routes/task_session.h"
#include "server/messages.h"
#include "store/doc.h"
#include "store/session.h"
#include "store/tasks.h"

namespace tamrisk::agent_api {

namespace {

// Together with the task id, this picks the document that write_note extends. With another text,
// new versions would no longer go to the documents already kept under this name.
constexpr std::string_view kNoteDocName = "说明";

ApiError task_not_found(std::string_view id) { return ApiError::not_found(messages::task_not_found(id)); }

// Whether the agent may work on the thread of `id`. The row is read with its
// deleted ones, so soft-deleting a private task does not open its thread; an
// id that names no task passes.
ApiResult<bool> thread_open_to(pool::PooledConn& conn, std::string_view id,
                               const server::AgentContext& agent) {
  const std::optional<tasks::Privacy> privacy = TRY(tasks::privacy(conn, id));
  if (!privacy) return true;
  const std::optional<std::string>& creator = privacy->created_by;
  // Only a private task with a recorded creator can be closed to the agent. If the creator is u1,
  // viewer u1 passes and viewer u2 does not; with no creator recorded there is nobody to compare
  // with, and the thread is open.
  if (privacy->visibility != domain::Visibility::Private || !creator) return true;
  return viewer_of(agent) == creator;
}

// A thread without entries is not an error: it answers an empty array and is still audited, as "0
// 条".
ApiResult<json::Value> read(const server::AppState& state, const server::Request& request) {
  const std::string id(request.capture("id"));
  const server::AgentContext agent = TRY(framed_agent(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  if (!TRY(thread_open_to(conn, id, agent))) return std::unexpected(task_not_found(id));
  const auto entries = TRY(session::list_for_task(conn, id));
  json::Value messages = json::Value::array();
  for (const auto& entry : entries) messages.push(json_forms::ser_task_session(entry));
  // The read connection may stay: the audit takes the writer, a pool apart.
  record(state, request, agent, id, true, std::to_string(entries.size()) + " 条");
  return json::Value::object().set("messages", std::move(messages));
}

ApiResult<json::Value> append(const server::AppState& state, const server::Request& request,
                              const api::SessionInput& body) {
  const std::string id(request.capture("id"));
  const server::AgentContext agent = TRY(framed_agent(state, request));
  {
    auto conn = TRY(pool::read_conn(state.store));
    if (!TRY(thread_open_to(conn, id, agent))) return std::unexpected(task_not_found(id));
  }
  // The trimmed text is what gets measured, stored and counted in the audit note, so spaces around
  // a message neither use up the limit nor save an empty one.
  const std::string text(domain::trim_white_space(body.body));
  if (text.empty()) return std::unexpected(ApiError::bad_request(messages::kEmptyMessage));
  // The limit counts characters, not bytes: "说明" is 2 here, though it takes 6 bytes in UTF-8. A
  // message of exactly the maximum length is accepted.
  const size_t chars = domain::count_scalars(text);
  if (chars > routes::kMaxSessionMessageChars)
    return std::unexpected(ApiError::bad_request(messages::kMessageTooLong));
  const domain::TaskSession stored =
      TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<domain::TaskSession> {
        // Capturing the locals by reference is sound because write_in_group returns the stored
        // entry, so the lambda has run before they go out of scope.
        return session::insert(conn, id, "agent", agent.member.display_name, text);
      }));
  record(state, request, agent, id, true, std::to_string(chars) + " 字");
  return json_forms::ser_task_session(stored);
}

ApiResult<json::Value> write_note(const server::AppState& state, const server::Request& request,
                                  const api::AgentDocWrite& body) {
  const std::string id(request.capture("id"));
  const server::AgentContext agent = TRY(framed_agent(state, request));
  {
    auto conn = TRY(pool::read_conn(state.store));
    if (!TRY(tasks::get(conn, id)) || !TRY(thread_open_to(conn, id, agent)))
      return std::unexpected(task_not_found(id));
  }
  // Blank content is refused, but other content is stored as sent, without the trimming that
  // append does.
  if (domain::is_blank(body.content))
    return std::unexpected(ApiError::bad_request(messages::kEmptyContent));
  if (!state.data_dir) return std::unexpected(ApiError::internal(messages::kNoDataFolderForDocs));
  const std::optional<std::string> author = agent.member.display_name;
  // The write lambda returns no value and hands its results back through these two, which the
  // audit note and the answer need afterwards.
  domain::Doc doc;
  int64_t rev = 0;
  // Done ahead of write_in_group, so the writer is not held while the content is stored.
  const doc::StoredText text = TRY(doc::store_text(*state.data_dir, body.content));
  TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<void> {
    doc = TRY(doc::create_or_get(conn.conn(), id, kNoteDocName, author));
    auto version = TRY(doc::add_version(conn.conn(), doc.id, text, "agent 追加", std::nullopt, author));
    // Zero marks that add_version made no version. The note and "created" both test for it, and
    // both outcomes are audited as successes.
    rev = version ? version->rev : 0;
    return {};
  }));
  record(state, request, agent, id, true, rev > 0 ? "追加了一版" : "内容没变，没出版本");
  return json::Value::object().set("created", rev > 0).set("docId", doc.id).set("rev", rev);
}

}  // namespace

server::Response read_session(const server::AppState& state, server::Request& request) {
  return routes::answer(read(state, request));
}

server::Response append_session(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::SessionInput>(
      request, [&](const api::SessionInput& body) { return append(state, request, body); });
}

server::Response write_doc(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::AgentDocWrite>(
      request, [&](const api::AgentDocWrite& body) { return write_note(state, request, body); });
}

}  // namespace tamrisk::agent_api
