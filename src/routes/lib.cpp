#include "routes/lib.h"

#include <array>

#include "routes/accounts.h"
#include "routes/docs.h"
#include "routes/files.h"
#include "routes/health.h"
#include "routes/mounts.h"
#include "routes/sync.h"
#include "server/layers.h"
#include "server/session_guard.h"
#include "server/web_folder.h"
#include "services/inbox/poller.h"

namespace tamrisk::lib {

namespace {

// Every registration of the server: 124 on 103 paths. Patterns are matched on
// the raw path; a name in braces captures one segment.
constexpr std::array<RouteEntry, 124> kRoutes{{
    {"GET", "/api/health", "routes::health", &routes::health},
    {"POST", "/api/open-url", "routes::open_url", &routes::open_url},
    {"GET", "/api/now", "routes::now", nullptr},
    {"POST", "/api/auth/bootstrap", "auth::bootstrap", nullptr},
    {"POST", "/api/auth/login", "auth::login", nullptr},
    {"POST", "/api/auth/logout", "auth::logout", nullptr},
    {"POST", "/api/auth/accept", "auth::accept_invite", nullptr},
    {"POST", "/api/auth/recover", "auth::recover", nullptr},
    {"POST", "/api/auth/recovery-code", "auth::new_recovery_code", nullptr},
    {"GET", "/api/auth/me", "auth::me", nullptr},
    {"GET", "/api/invites", "auth::list_invites", nullptr},
    {"POST", "/api/invites", "auth::create_invite", nullptr},
    {"DELETE", "/api/invites/{code}", "auth::revoke_invite", nullptr},
    {"GET", "/api/users", "auth::list_users", nullptr},
    {"PATCH", "/api/users/{id}/role", "auth::set_role", &auth::set_role},
    {"GET", "/api/members", "routes::list_members", nullptr},
    {"POST", "/api/members", "routes::create_member", nullptr},
    {"PATCH", "/api/members/{id}", "routes::update_member", nullptr},
    {"DELETE", "/api/members/{id}", "routes::delete_member", nullptr},
    {"GET", "/api/members/{id}/impact", "routes::member_impact", nullptr},
    {"GET", "/api/secrets", "routes::list_secrets", nullptr},
    {"PUT", "/api/secrets/{name}", "routes::put_secret", nullptr},
    {"DELETE", "/api/secrets/{name}", "routes::delete_secret", nullptr},
    {"GET", "/api/agents/tokens", "routes::list_agent_tokens", nullptr},
    {"POST", "/api/agents/tokens", "routes::create_agent_token", nullptr},
    {"PATCH", "/api/agents/tokens/{id}", "routes::update_agent_token_scopes", nullptr},
    {"DELETE", "/api/agents/tokens/{id}", "routes::revoke_agent_token", nullptr},
    {"POST", "/api/agents/tokens/{id}/restore", "routes::restore_agent_token", nullptr},
    {"POST", "/api/agents/invite-code", "agent_identity::create_invite_code", nullptr},
    {"GET", "/api/agents/invite-codes", "agent_identity::list_invite_codes", nullptr},
    {"POST", "/api/agent/redeem", "agent_identity::redeem", nullptr},
    {"GET", "/api/agent/whoami", "agent_api::whoami", nullptr},
    {"GET", "/api/agent/members", "agent_api::list_members", nullptr},
    {"GET", "/api/agent/availability", "agent_identity::availability", nullptr},
    {"GET", "/api/agent/tasks", "agent_api::list_tasks", nullptr},
    {"POST", "/api/agent/tasks", "agent_api::create_task", nullptr},
    {"PATCH", "/api/agent/tasks/{id}", "agent_api::patch_task", nullptr},
    {"POST", "/api/agent/tasks/{id}/docs", "agent_api::write_doc", nullptr},
    {"GET", "/api/agent/tasks/{id}/session", "agent_api::read_session", nullptr},
    {"POST", "/api/agent/tasks/{id}/session", "agent_api::append_session", nullptr},
    {"GET", "/api/agent/audit", "agent_api::list_audit", nullptr},
    {"POST", "/api/agent/book-meeting", "agent_api::book_meeting", nullptr},
    {"GET", "/api/agent/invites", "agent_identity::list_my_invites", nullptr},
    {"POST", "/api/agent/invites", "agent_api::create_invites", nullptr},
    {"POST", "/api/agent/invites/{id}/{act}", "agent_identity::answer_invite", nullptr},
    {"POST", "/api/agent/plan", "plan_api::propose_plan", nullptr},
    {"POST", "/api/agent/plan/undo", "plan_api::agent_undo_plan", nullptr},
    {"GET", "/api/plans/pending", "plan_api::list_pending", nullptr},
    {"POST", "/api/plans/{id}/apply", "plan_api::apply_plan", nullptr},
    {"POST", "/api/plans/{id}/move", "plan_api::move_item", nullptr},
    {"POST", "/api/plans/{id}/discard", "plan_api::discard_plan", nullptr},
    {"POST", "/api/plans/{id}/undo", "plan_api::undo_plan", nullptr},
    {"GET", "/api/tasks", "routes::list_tasks", nullptr},
    {"POST", "/api/tasks", "routes::create_task", nullptr},
    {"PATCH", "/api/tasks/{id}", "routes::patch_task", nullptr},
    {"DELETE", "/api/tasks/{id}", "routes::delete_task", nullptr},
    {"POST", "/api/tasks/{id}/detach", "routes::detach_occurrence", nullptr},
    {"GET", "/api/tasks/{id}/session", "routes::list_task_session", nullptr},
    {"POST", "/api/tasks/{id}/session", "routes::post_task_session", nullptr},
    {"GET", "/api/search", "routes::search_tasks", nullptr},
    {"GET", "/api/export.ics", "routes::export_ics", nullptr},
    {"GET", "/api/calendar-sources", "routes::list_calendar_sources", nullptr},
    {"POST", "/api/calendar-sources", "routes::create_calendar_source", nullptr},
    {"DELETE", "/api/calendar-sources/{id}", "routes::delete_calendar_source", nullptr},
    {"POST", "/api/calendar-sources/{id}/sync", "routes::sync_calendar_source", nullptr},
    {"GET", "/api/booking-links", "booking_api::list_links", nullptr},
    {"POST", "/api/booking-links", "booking_api::create_link", nullptr},
    {"DELETE", "/api/booking-links/{id}", "booking_api::revoke_link", nullptr},
    {"GET", "/api/book/{token}", "booking_api::book_info", nullptr},
    {"POST", "/api/book/{token}", "booking_api::book", nullptr},
    {"GET", "/api/geo/jsconfig", "routes::geo_jsconfig", nullptr},
    {"GET", "/api/geo/weather", "routes::geo_weather", nullptr},
    {"GET", "/api/geo/city", "routes::geo_city", nullptr},
    {"GET", "/api/geo/ip", "routes::geo_ip", nullptr},
    {"POST", "/api/tasks/{id}/geocode", "routes::geocode_task", nullptr},
    {"POST", "/api/tasks/{id}/feishu-meeting", "routes::reserve_feishu_meeting", nullptr},
    {"POST", "/api/tasks/{id}/feishu-meeting/cancel", "routes::cancel_feishu_meeting", nullptr},
    {"GET", "/api/tasks/{id}/invites", "routes::list_task_invites", nullptr},
    {"POST", "/api/tasks/{id}/invites", "routes::invite_to_task", nullptr},
    {"DELETE", "/api/tasks/{id}/invites/{inviteId}", "routes::revoke_task_invite", nullptr},
    {"GET", "/api/me/task-invites", "routes::list_my_task_invites", nullptr},
    {"POST", "/api/me/task-invites/{id}/{act}", "routes::answer_my_task_invite", nullptr},
    {"POST", "/api/members/invite", "routes::invite_collaborator", nullptr},
    {"GET", "/api/join-requests", "routes::list_join_requests", nullptr},
    {"GET", "/api/join-requests/sent", "routes::list_sent_join_requests", nullptr},
    {"POST", "/api/join-requests/{id}/accept", "routes::accept_join_request", nullptr},
    {"POST", "/api/join-requests/{id}/decline", "routes::decline_join_request", nullptr},
    {"GET", "/api/share", "routes::list_shares", nullptr},
    {"POST", "/api/share", "routes::create_share", nullptr},
    {"GET", "/api/share/events", "routes::list_share_events", nullptr},
    {"DELETE", "/api/share/{id}", "routes::revoke_share", nullptr},
    {"GET", "/share/{token}", "routes::share_page", nullptr},
    {"GET", "/share/ics/{file}", "routes::share_ics_feed", nullptr},
    {"GET", "/e/{token}", "routes::task_invite_page", nullptr},
    {"POST", "/e/{token}/accept", "routes::task_invite_accept_post", nullptr},
    {"POST", "/e/{token}/decline", "routes::task_invite_decline_post", nullptr},
    {"GET", "/r/{token}", "routes::join_invite_page", nullptr},
    {"POST", "/r/{token}/accept", "routes::join_accept_post", nullptr},
    {"POST", "/r/{token}/decline", "routes::join_decline_post", nullptr},
    {"GET", "/api/mail/preview", "routes::preview_mail", nullptr},
    {"POST", "/api/mail/simulate", "routes::simulate_mail", nullptr},
    {"GET", "/api/inbox/events", "routes::inbox_events", nullptr},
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

std::span<const RouteEntry> route_table() { return kRoutes; }

server::Router build_router(server::AppState state, const std::filesystem::path& web_dir) {
  server::Router router;
  // The poller's loop waits among the router's start tasks until the server
  // serves. Without a data folder it would have nowhere to keep its place.
  if (state.data_dir) inbox::start(state.store, *state.data_dir, router);
  auto shared = std::make_shared<const server::AppState>(state);
  for (const RouteEntry& entry : kRoutes) {
    if (!entry.handler) continue;
    router.route(
        entry.method, entry.path,
        [shared, handler = entry.handler](server::Request& request) {
          return handler(*shared, request);
        },
        entry.body_limit);
  }

  // File uploads (up to 512 MiB) are written to the data folder as they
  // arrive, on the blob store's volume, which then takes them over by rename.
  if (state.data_dir)
    router.spool_bodies("POST", "/api/tasks/{id}/files", *state.data_dir / "uploads");

  auto folder = std::make_shared<const server::WebFolder>(web_dir);
  router.fallback([folder](server::Request& request) { return folder->serve(request); });

  router.layer(auth::session_middleware(state));
  // Uploads may be 512 MiB: whoever the guard would turn away is turned away
  // before that body is read, not after.
  router.check_before_large_bodies([state](const server::Request& header_only) {
    return auth::session_refusal(state, header_only);
  });
  router.layer(no_store_pages)
      .layer(security_headers_layer)
      .layer(json_charset_layer)
      .layer(trace_requests);
  // Health and the web folder's files never block (the session guard passes
  // both without the store), so they skip the worker pool's hand-over.
  router.run_inline_when([](std::string_view path, bool matched) {
    return path == "/api/health" || (!matched && !path.starts_with("/api/"));
  });
  return router;
}

}  // namespace tamrisk::lib
