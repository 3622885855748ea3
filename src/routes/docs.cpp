#include "routes/docs.h"

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "json/writer.h"
#include "routes/content_folder.h"
#include "routes/content_answers.h"
#include "routes/visibility.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/doc.h"

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::into_response;

}  // namespace

server::Response list_task_docs(const server::AppState& state, server::Request& request) {
  const std::string task_id(request.capture("id"));
  if (auto task = load_visible_task(state, request.headers, task_id); !task)
    return into_response(task.error());
  auto conn = pool::read_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto docs = doc::list_for_task(conn->conn(), task_id);
  if (!docs) return store_failure(docs.error());
  return json_record(*docs);
}

server::Response create_doc(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewDoc>(request);
  if (!body) return std::move(body.error());
  const std::string name(domain::trim_white_space(body->name));
  if (name.empty()) return into_response(ApiError::bad_request("文档名字不能是空的"));
  const std::string task_id(request.capture("id"));
  if (auto task = load_visible_task(state, request.headers, task_id); !task)
    return into_response(task.error());
  auto author = auth::current_user_id(state, request.headers);
  if (!author) return into_response(author.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto made = doc::create_or_get(conn->conn(), task_id, name, *author);
  if (!made) return store_failure(made.error());
  return json_record(*made);
}

server::Response list_doc_versions(const server::AppState& state, server::Request& request) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto versions = doc::list_versions(conn->conn(), request.capture("id"));
  if (!versions) return store_failure(versions.error());
  return json_record(*versions);
}

server::Response save_doc_version(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewDocVersion>(request);
  if (!body) return std::move(body.error());
  const std::string doc_id(request.capture("id"));
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return store_failure(conn.error());
    if (!doc::get(conn->conn(), doc_id))
      return into_response(ApiError::not_found("文档不存在：" + doc_id));
  }
  auto author = auth::current_user_id(state, request.headers);
  if (!author) return into_response(author.error());
  auto folder = content_folder(state);
  if (!folder) return into_response(folder.error());
  // The blob's flushes run before the writer is taken, so saves flush side
  // by side and the writer is held only for the row.
  auto text = doc::store_text(*folder, body->text);
  if (!text) return store_failure(text.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return store_failure(conn.error());
  auto saved = doc::add_version(conn->conn(), doc_id, *text, body->note, body->parent_version_id,
                                *author);
  if (!saved) return store_failure(saved.error());
  return json_record(*saved);
}

server::Response doc_version_content(const server::AppState& state, server::Request& request) {
  auto found = find_version(state, std::string(request.capture("id")), doc::get_version);
  if (!found) return std::move(found.error());
  const domain::DocVersion& version = found->version;
  auto text = doc::version_text(found->folder, version);
  if (!text) return store_failure(text.error());
  if (!*text) return missing_blob(version.blob_hash);
  std::string out = "{\"rev\":";
  json::write_int(out, version.rev);
  out += ",\"text\":";
  json::write_string(out, **text);
  out += '}';
  return server::json_response(200, std::move(out));
}

}  // namespace tamrisk::routes
