/*
 * Assembles the server's router from a constant table of method, path, handler and body limit.
 * build_router hands over the mail poller first, then registers the rows, the web-folder fallback,
 * the layers around both and the rule for what runs inline. The handlers share one copy of the
 * application state, kept alive by the closures that call them. The optional data folder decides
 * two extras: with it the poller is started and upload bodies are spooled to disk, without it the
 * same routes are registered and neither happens. The order of the layer calls sets their nesting.
 */
#include "routes/lib.h"

#include <array>

#include "routes/accounts.h"
#include "routes/agent_identity.h"
#include "routes/agent_meetings.h"
#include "routes/agent_reads.h"
#include "routes/agent_threads.h"
#include "routes/agent_tokens.h"
#include "routes/agent_writes.h"
#include "routes/booking.h"
#include "routes/calendar_sources.h"
#include "routes/docs.h"
#include "routes/export.h"
#include "routes/files.h"
#include "routes/geo.h"
#include "routes/health.h"
#include "routes/inbox.h"
#include "routes/invitation_senders.h"
#include "routes/invite_pages.h"
#include "routes/join_requests.h"
#include "routes/mail_preview.h"
#include "routes/meetings.h"
#include "routes/members.h"
#include "routes/mounts.h"
#include "routes/now.h"
#include "routes/plans.h"
#include "routes/secrets.h"
#include "routes/sharing.h"
#include "routes/sync.h"
#include "routes/task_invites.h"
#include "routes/task_session.h"
#include "routes/tasks.h"
#include "server/layers.h"
#include "server/session_guard.h"
#include "server/web_folder.h"
#include "services/inbox/poller.h"

namespace tamrisk::lib {

namespace {

// Every registration of the server: 125 on 104 paths. Patterns are matched on
// the raw path; a name in braces captures one segment.
constexpr std::array<RouteEntry, 125> kRoutes{{
    {"GET", "/api/health", "routes::health", &routes::health},
    {"POST", "/api/open-url", "routes::open_url", &routes::open_url},
    {"GET", "/api/now", "routes::now", &routes::now},
    {"POST", "/api/auth/bootstrap", "auth::bootstrap", &auth::bootstrap},
    {"POST", "/api/auth/login", "auth::login", &auth::login},
    {"POST", "/api/auth/logout", "auth::logout", &auth::logout},
    {"POST", "/api/auth/accept", "auth::accept_invite", &auth::accept_invite},
    {"POST", "/api/auth/recover", "auth::recover", &auth::recover},
    {"POST", "/api/auth/recovery-code", "auth::new_recovery_code", &auth::new_recovery_code},
    {"GET", "/api/auth/me", "auth::me", &auth::me},
    {"GET", "/api/invites", "auth::list_invites", &auth::list_invites},
    {"POST", "/api/invites", "auth::create_invite", &auth::create_invite},
    {"DELETE", "/api/invites/{code}", "auth::revoke_invite", &auth::revoke_invite},
    {"GET", "/api/users", "auth::list_users", &auth::list_users},
    {"PATCH", "/api/users/{id}/role", "auth::set_role", &auth::set_role},
    {"GET", "/api/members", "routes::list_members", &routes::list_members},
    {"POST", "/api/members", "routes::create_member", &routes::create_member},
    {"PATCH", "/api/members/{id}", "routes::update_member", &routes::update_member},
    {"DELETE", "/api/members/{id}", "routes::delete_member", &routes::delete_member},
    {"GET", "/api/members/{id}/impact", "routes::member_impact", &routes::member_impact},
    {"GET", "/api/secrets", "routes::list_secrets", &routes::list_secrets},
    {"PUT", "/api/secrets/{name}", "routes::put_secret", &routes::put_secret},
    {"DELETE", "/api/secrets/{name}", "routes::delete_secret", &routes::delete_secret},
    {"GET", "/api/agents/tokens", "routes::list_agent_tokens", &routes::list_agent_tokens},
    {"POST", "/api/agents/tokens", "routes::create_agent_token", &routes::create_agent_token},
    {"PATCH", "/api/agents/tokens/{id}", "routes::update_agent_token_scopes", &routes::update_agent_token_scopes},
    {"DELETE", "/api/agents/tokens/{id}", "routes::revoke_agent_token", &routes::revoke_agent_token},
    {"POST", "/api/agents/tokens/{id}/restore", "routes::restore_agent_token", &routes::restore_agent_token},
    {"POST", "/api/agents/invite-code", "agent_identity::create_invite_code", &agent_identity::create_invite_code},
    {"GET", "/api/agents/invite-codes", "agent_identity::list_invite_codes", &agent_identity::list_invite_codes},
    {"POST", "/api/agent/redeem", "agent_identity::redeem", &agent_identity::redeem},
    {"GET", "/api/agent/whoami", "agent_api::whoami", &agent_api::whoami},
    {"GET", "/api/agent/members", "agent_api::list_members", &agent_api::list_members},
    {"GET", "/api/agent/availability", "agent_identity::availability", &agent_identity::availability},
    {"GET", "/api/agent/tasks", "agent_api::list_tasks", &agent_api::list_tasks},
    {"POST", "/api/agent/tasks", "agent_api::create_task", &agent_api::create_task},
    {"PATCH", "/api/agent/tasks/{id}", "agent_api::patch_task", &agent_api::patch_task},
    {"POST", "/api/agent/tasks/{id}/docs", "agent_api::write_doc", &agent_api::write_doc},
    {"GET", "/api/agent/tasks/{id}/session", "agent_api::read_session", &agent_api::read_session},
    {"POST", "/api/agent/tasks/{id}/session", "agent_api::append_session", &agent_api::append_session},
    {"GET", "/api/agent/audit", "agent_api::list_audit", &agent_api::list_audit},
    {"POST", "/api/agent/book-meeting", "agent_api::book_meeting", &agent_api::book_meeting},
    {"GET", "/api/agent/invites", "agent_identity::list_my_invites", &agent_identity::list_my_invites},
    {"POST", "/api/agent/invites", "agent_api::create_invites", &agent_api::create_invites},
    {"POST", "/api/agent/invites/{id}/{act}", "agent_identity::answer_invite", &agent_identity::answer_invite},
    {"POST", "/api/agent/plan", "plan_api::propose_plan", &plan_api::propose_plan},
    {"POST", "/api/agent/plan/undo", "plan_api::agent_undo_plan", &plan_api::agent_undo_plan},
    {"GET", "/api/plans/pending", "plan_api::list_pending", &plan_api::list_pending},
    {"POST", "/api/plans/{id}/apply", "plan_api::apply_plan", &plan_api::apply_plan},
    {"POST", "/api/plans/{id}/move", "plan_api::move_item", &plan_api::move_item},
    {"POST", "/api/plans/{id}/discard", "plan_api::discard_plan", &plan_api::discard_plan},
    {"POST", "/api/plans/{id}/undo", "plan_api::undo_plan", &plan_api::undo_plan},
    {"GET", "/api/tasks", "routes::list_tasks", &routes::list_tasks},
    {"POST", "/api/tasks", "routes::create_task", &routes::create_task},
    {"PATCH", "/api/tasks/{id}", "routes::patch_task", &routes::patch_task},
    {"DELETE", "/api/tasks/{id}", "routes::delete_task", &routes::delete_task},
    {"POST", "/api/tasks/{id}/detach", "routes::detach_occurrence", &routes::detach_occurrence},
    {"GET", "/api/tasks/taken-out", "routes::list_taken_out", &routes::list_taken_out},
    {"GET", "/api/tasks/{id}/session", "routes::list_task_session", &routes::list_task_session},
    {"POST", "/api/tasks/{id}/session", "routes::post_task_session", &routes::post_task_session},
    {"GET", "/api/search", "routes::search_tasks", &routes::search_tasks},
    {"GET", "/api/export.ics", "routes::export_ics", &routes::export_ics},
    {"GET", "/api/calendar-sources", "routes::list_calendar_sources", &routes::list_calendar_sources},
    {"POST", "/api/calendar-sources", "routes::create_calendar_source", &routes::create_calendar_source},
    {"DELETE", "/api/calendar-sources/{id}", "routes::delete_calendar_source", &routes::delete_calendar_source},
    {"POST", "/api/calendar-sources/{id}/sync", "routes::sync_calendar_source", &routes::sync_calendar_source},
    {"GET", "/api/booking-links", "booking_api::list_links", &booking_api::list_links},
    {"POST", "/api/booking-links", "booking_api::create_link", &booking_api::create_link},
    {"DELETE", "/api/booking-links/{id}", "booking_api::revoke_link", &booking_api::revoke_link},
    {"GET", "/api/book/{token}", "booking_api::book_info", &booking_api::book_info},
    {"POST", "/api/book/{token}", "booking_api::book", &booking_api::book},
    {"GET", "/api/geo/jsconfig", "routes::geo_jsconfig", &routes::geo_jsconfig},
    {"GET", "/api/geo/weather", "routes::geo_weather", &routes::geo_weather},
    {"GET", "/api/geo/city", "routes::geo_city", &routes::geo_city},
    {"GET", "/api/geo/ip", "routes::geo_ip", &routes::geo_ip},
    {"POST", "/api/tasks/{id}/geocode", "routes::geocode_task", &routes::geocode_task},
    {"POST", "/api/tasks/{id}/feishu-meeting", "routes::reserve_feishu_meeting", &routes::reserve_feishu_meeting},
    {"POST", "/api/tasks/{id}/feishu-meeting/cancel", "routes::cancel_feishu_meeting", &routes::cancel_feishu_meeting},
    {"GET", "/api/tasks/{id}/invites", "routes::list_task_invites", &routes::list_task_invites},
    {"POST", "/api/tasks/{id}/invites", "routes::invite_to_task", &routes::invite_to_task},
    {"DELETE", "/api/tasks/{id}/invites/{inviteId}", "routes::revoke_task_invite", &routes::revoke_task_invite},
    {"GET", "/api/me/task-invites", "routes::list_my_task_invites", &routes::list_my_task_invites},
    {"POST", "/api/me/task-invites/{id}/{act}", "routes::answer_my_task_invite", &routes::answer_my_task_invite},
    {"POST", "/api/members/invite", "routes::invite_collaborator", &routes::invite_collaborator},
    {"GET", "/api/join-requests", "routes::list_join_requests", &routes::list_join_requests},
    {"GET", "/api/join-requests/sent", "routes::list_sent_join_requests", &routes::list_sent_join_requests},
    {"POST", "/api/join-requests/{id}/accept", "routes::accept_join_request", &routes::accept_join_request},
    {"POST", "/api/join-requests/{id}/decline", "routes::decline_join_request", &routes::decline_join_request},
    {"GET", "/api/share", "routes::list_shares", &routes::list_shares},
    {"POST", "/api/share", "routes::create_share", &routes::create_share},
    {"GET", "/api/share/events", "routes::list_share_events", &routes::list_share_events},
    {"DELETE", "/api/share/{id}", "routes::revoke_share", &routes::revoke_share},
    {"GET", "/share/{token}", "routes::share_page", &routes::share_page},
    {"GET", "/share/ics/{file}", "routes::share_ics_feed", &routes::share_ics_feed},
    {"GET", "/e/{token}", "routes::task_invite_page", &routes::task_invite_page},
    {"POST", "/e/{token}/accept", "routes::task_invite_accept_post", &routes::task_invite_accept_post},
    {"POST", "/e/{token}/decline", "routes::task_invite_decline_post", &routes::task_invite_decline_post},
    {"GET", "/r/{token}", "routes::join_invite_page", &routes::join_invite_page},
    {"POST", "/r/{token}/accept", "routes::join_accept_post", &routes::join_accept_post},
    {"POST", "/r/{token}/decline", "routes::join_decline_post", &routes::join_decline_post},
    {"GET", "/api/mail/preview", "routes::preview_mail", &routes::preview_mail},
    {"POST", "/api/mail/simulate", "routes::simulate_mail", &routes::simulate_mail},
    {"GET", "/api/inbox/events", "routes::inbox_events", &routes::inbox_events},
    {"GET", "/api/tasks/{id}/docs", "routes::list_task_docs", &routes::list_task_docs},
    {"POST", "/api/tasks/{id}/docs", "routes::create_doc", &routes::create_doc},
    {"GET", "/api/docs/{id}/versions", "routes::list_doc_versions", &routes::list_doc_versions},
    {"POST", "/api/docs/{id}/versions", "routes::save_doc_version", &routes::save_doc_version},
    {"GET", "/api/doc-versions/{id}/content", "routes::doc_version_content", &routes::doc_version_content},
    {"GET", "/api/tasks/{id}/files", "routes::list_task_files", &routes::list_task_files,
     kUploadBodyLimit},
    {"POST", "/api/tasks/{id}/files", "routes::upload_task_file", &routes::upload_task_file,
     kUploadBodyLimit},
    {"GET", "/api/files/{id}/versions", "routes::list_file_versions",
     &routes::list_file_versions},
    {"GET", "/api/files/versions/{id}/content", "routes::file_version_content",
     &routes::file_version_content},
    {"POST", "/api/tasks/{id}/open-dir", "routes::open_task_dir", &routes::open_task_dir},
    {"GET", "/api/mounts", "routes::list_mounts", &routes::list_mounts},
    {"POST", "/api/mounts", "routes::create_mount", &routes::create_mount},
    {"POST", "/api/mounts/pick", "routes::pick_mount_folder", &routes::pick_mount_folder},
    {"DELETE", "/api/mounts/{id}", "routes::remove_mount", &routes::remove_mount},
    {"GET", "/api/mounts/{id}/entries", "routes::list_mount_entries", &routes::list_mount_entries},
    {"GET", "/api/sync/status", "routes::sync_status", &routes::sync_status},
    {"POST", "/api/sync/invite", "routes::sync_invite", &routes::sync_invite},
    {"POST", "/api/sync/join", "routes::sync_join", &routes::sync_join},
    {"POST", "/api/sync/push", "routes::sync_push", &routes::sync_push},
    {"POST", "/api/sync/pull", "routes::sync_pull_handler", &routes::sync_pull_handler},
    {"GET", "/api/sync/export", "routes::sync_export", &routes::sync_export},
    {"POST", "/api/sync/import", "routes::sync_import", &routes::sync_import},
}};

}  // namespace

// The span points into the constexpr array, which lives as long as the program, so a caller may
// keep it. It shows rows with a null handler too, though build_router skips them. The array's size
// is written out as 125: one row more does not compile, while one row fewer is filled up with an
// entry whose method and path are empty and whose handler is null. Change the number together with
// the rows.
std::span<const RouteEntry> route_table() { return kRoutes; }

// Some strings of the table are repeated elsewhere and have to change together. A name in braces
// is what the handler asks for: "{id}" is read as request.capture("id") by the join-request and
// meeting handlers. The pattern "/api/tasks/{id}/files" stands both in the table, with its larger
// body limit, and in the spool_bodies call below; if only one of them changed, uploads would no
// longer be matched by both rules.
server::Router build_router(server::AppState state, const std::filesystem::path& web_dir) {
  server::Router router;
  // The poller's loop waits among the router's start tasks until the server
  // serves. Without a data folder it would have nowhere to keep its place.
  if (state.data_dir) inbox::start(state.store, *state.data_dir, router);
  // One copy of the state serves the handler closures. Each closure holds the shared_ptr, so the
  // copy lives until the last of them is gone, after the parameter `state` has ended with this
  // call. Capturing `state` itself in the loop would make a separate copy for every registered
  // row.
  auto shared = std::make_shared<const server::AppState>(state);
  // Some fixed paths also fit a pattern with a capture: "/api/tasks/taken-out" fits
  // "/api/tasks/{id}", and "/api/mounts/pick" fits "/api/mounts/{id}". These pairs differ in
  // method, GET against PATCH and DELETE in the first and POST against DELETE in the second, so
  // method and path together still name one row. Adding a GET for "/api/tasks/{id}" would end that
  // for the first pair.
  for (const RouteEntry& entry : kRoutes) {
    // The router never learns of such a row. Its path goes to the web-folder fallback like an
    // unknown one, unless another row registers the same path.
    if (!entry.handler) continue;
    // The two rows for "/api/tasks/{id}/files" carry kUploadBodyLimit, 512 × 1,048,576 =
    // 536,870,912 bytes; the others take server::kDefaultBodyLimit from the member's default.
    // handler_name is not passed on: it serves readers of the table only.
    router.route(
        entry.method, entry.path,
        [shared, handler = entry.handler](server::Request& request) {
          // Joins the two signatures: the router calls with the request alone, a handler also
          // wants the state. The closure has its own copy of the handler, so it does not depend on
          // the loop's `entry`.
          return handler(*shared, request);
        },
        entry.body_limit);
  }

  // File uploads (up to 512 MiB) are written to the data folder as they
  // arrive, on the blob store's volume, which then takes them over by rename.
  if (state.data_dir)
    router.spool_bodies("POST", "/api/tasks/{id}/files", *state.data_dir / "uploads");

  // Built once and kept alive by the fallback closure, so unmatched requests are served from the
  // same object instead of one made per request.
  auto folder = std::make_shared<const server::WebFolder>(web_dir);
  // Unmatched paths under "/api/" come here as well: a GET for "/api/nope" fits no row, so
  // WebFolder::serve decides its answer just as it does for a page or a script.
  router.fallback([folder](server::Request& request) { return folder->serve(request); });

  // The layer added first is the innermost, so the guard stands directly around the routes and the
  // fallback. An answer the guard gives by itself still passes outward through the layers added
  // below and gets their headers and its trace. Added after them, the guard would be the outermost
  // layer, and its refusals would leave without either.
  router.layer(auth::session_middleware(state));
  // Uploads may be 512 MiB: whoever the guard would turn away is turned away
  // before that body is read, not after.
  router.check_before_large_bodies([state](const server::Request& header_only) {
    // The decision can rest only on the method, path and headers, since the body is still unread
    // at this point. The lambda captures its own copy of the state because it is called while the
    // server runs, long after build_router has returned.
    return auth::session_refusal(state, header_only);
  });
  // Each call wraps what was added before it, so this chain reads from the inside out: a request
  // meets trace_requests first and no_store_pages last before the guard, and the response passes
  // them the other way. A layer appended after trace_requests would stand outside the trace, and
  // its work would not be covered by it.
  router.layer(no_store_pages)
      .layer(security_headers_layer)
      .layer(json_charset_layer)
      .layer(trace_requests);
  // Health and the web folder's files never block (the session guard passes
  // both without the store), so they skip the worker pool's hand-over.
  router.run_inline_when([](std::string_view path, bool matched) {
    // `matched` tells whether a row fits the path. "/api/health" gives true by name, and
    // "/app.js", which no row fits, gives true as a file of the web folder. "/e/abc" is matched
    // and "/api/nope" begins with "/api/", so both give false and go to the worker pool. A handler
    // that reads the store or calls another service has to stay on the false side, or it would
    // hold up the thread that runs inline requests.
    return path == "/api/health" || (!matched && !path.starts_with("/api/"));
  });
  return router;
}

}  // namespace tamrisk::lib
