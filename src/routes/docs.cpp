/*
 * Serves a task's documents and their saved versions. The text of a version lies as a blob in the
 * data folder while its row is in the database, so a save stores the blob first and adds the row
 * after, and a read finds the row first and then loads the blob. Creating a document and adding a
 * version go through grouped_write; the other steps use read connections. Errors return early and
 * become the HTTP answer in the entry points.
 */
#include "routes/docs.h"

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "json/writer.h"
#include "routes/answer.h"
#include "routes/content_answers.h"
#include "routes/visibility.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/doc.h"

namespace tamrisk::routes {

namespace {

ApiResult<std::vector<domain::Doc>> docs_of_task(const server::AppState& state, server::Request& request) {
  const std::string task_id(request.capture("id"));
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  // Called for its error alone: a task this viewer may not see ends the request before its
  // documents are listed.
  TRY(load_visible_task(conn, task_id, viewer));
  return doc::list_for_task(conn.conn(), task_id);
}

ApiResult<domain::Doc> doc_made(const server::AppState& state, server::Request& request,
                                const api::NewDoc& body) {
  const std::string name(domain::trim_white_space(body.name));
  if (name.empty()) return std::unexpected(ApiError::bad_request(messages::kBlankDocName));
  const std::string task_id(request.capture("id"));
  const Viewer author = TRY(auth::current_user_id(state, request));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::Doc> {
    // Checked inside the write, on the connection that creates the document, so visibility is
    // judged at that moment and not before a wait for the writer.
    TRY(load_visible_task(conn, task_id, author));
    return doc::create_or_get(conn.conn(), task_id, name, author);
  });
}

ApiResult<std::vector<domain::DocVersion>> versions(const server::AppState& state,
                                                    const server::Request& request) {
  auto conn = TRY(pool::read_conn(state.store));
  return doc::list_versions(conn.conn(), request.capture("id"));
}

ApiResult<std::optional<domain::DocVersion>> version_saved(const server::AppState& state,
                                                          server::Request& request,
                                                          const api::NewDocVersion& body) {
  const std::string doc_id(request.capture("id"));
  {
    // An unknown document is refused before its text reaches the data folder, so it leaves no blob
    // behind. The inner block gives the connection back before the blob is written.
    auto conn = TRY(pool::read_conn(state.store));
    if (!doc::exists(conn.conn(), doc_id))
      return std::unexpected(ApiError::not_found(messages::doc_not_found(doc_id)));
  }
  const Viewer author = TRY(auth::current_user_id(state, request));
  const std::filesystem::path folder = TRY(content_folder(state));
  // The blob's flushes run before the write is queued, so saves flush side
  // by side and the writer is held only for the row.
  const doc::StoredText text = TRY(doc::store_text(folder, body.text));
  return server::grouped_write(
      state.store, [&](pool::PooledConn& conn) -> ApiResult<std::optional<domain::DocVersion>> {
        // An empty optional from the store is not an error: it is sent as null with status 200.
        return doc::add_version(conn.conn(), doc_id, text, body.note, body.parent_version_id, author);
      });
}

ApiResult<JsonText> content(const server::AppState& state, const server::Request& request) {
  const auto found = TRY(find_version(state, std::string(request.capture("id")), doc::get_version));
  const domain::DocVersion& version = found.version;
  auto text = TRY(doc::version_text(found.folder, version));
  // The row was found but its blob was not, which is answered with 404 instead of an empty text.
  if (!text) return std::unexpected(missing_blob(version.blob_hash));
  // Built by hand in a fixed key order. No quotes are added around the text here, so write_string
  // must supply them along with the escapes: revision 3 with the text hi gives
  // {"rev":3,"text":"hi"}.
  std::string out = "{\"rev\":";
  json::write_int(out, version.rev);
  out += ",\"text\":";
  json::write_string(out, *text);
  out += '}';
  return JsonText{std::move(out)};
}

}  // namespace

server::Response list_task_docs(const server::AppState& state, server::Request& request) {
  return answer(docs_of_task(state, request));
}

server::Response create_doc(const server::AppState& state, server::Request& request) {
  return with_body<api::NewDoc>(request,
                                [&](const api::NewDoc& body) { return doc_made(state, request, body); });
}

server::Response list_doc_versions(const server::AppState& state, server::Request& request) {
  return answer(versions(state, request));
}

server::Response save_doc_version(const server::AppState& state, server::Request& request) {
  return with_body<api::NewDocVersion>(
      request, [&](const api::NewDocVersion& body) { return version_saved(state, request, body); });
}

server::Response doc_version_content(const server::AppState& state, server::Request& request) {
  return answer(content(state, request));
}

}  // namespace tamrisk::routes
