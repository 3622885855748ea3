// Documents of a task: named texts of which every saved version is kept,
// numbered 1, 2, 3 ... per document, the texts in the blob store. Saving the
// newest version's text again stores nothing and answers null; the parent
// version a client names is stored as sent and never compared, so the last
// save wins and nothing is merged.
//
// The task routes answer a task the caller may not see exactly like a
// missing one.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

server::Response list_task_docs(const server::AppState& state, server::Request& request);
server::Response create_doc(const server::AppState& state, server::Request& request);
server::Response list_doc_versions(const server::AppState& state, server::Request& request);
server::Response save_doc_version(const server::AppState& state, server::Request& request);
server::Response doc_version_content(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
