/*
 * Holds the server's routes as one constant table and turns it into a working router. A row ties a
 * method and path pattern to a handler and to what must be known before that handler runs: access,
 * an optional agent frame, body handling and thread. build_router walks the table, has route_facts
 * translate each row, hands unmatched paths to the web folder with unrouted_facts as their rule,
 * then adds the session guard and the outer layers. Rows point at the frames instead of copying
 * them, so the frames are declared above the table and last as long as the program.
 */
#include "routes/route_table.h"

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
#include "server/messages.h"
#include "server/session_guard.h"
#include "server/web_folder.h"

namespace tamrisk::routes {

namespace {

using server::RunsOn;
// These aliases keep a table row short. RouteEntry gives access no default of its own, yet a row
// that stopped before it would still compile, with the member value-initialized, so name the
// access in each new row.
constexpr auto kPublic = server::Access::Public;
constexpr auto kSession = server::Access::Session;
// Access says who is let in; the frame in the same row says which scopes and which counter apply
// after that. An agent row therefore normally names both.
constexpr auto kAgent = server::Access::Agent;

using server::AgentCounter;
using server::AgentFrame;
// Rows are filled by position, so a public or session row that sets its body mode, limit or thread
// has to fill the frame slot on the way there. A row that stops earlier gets the same null from
// RouteEntry's default.
constexpr const AgentFrame* kNoFrame = nullptr;

// The agent rows' frames. A scope list with a refusal of its own is one
// where either scope will do.
constexpr std::array<std::string_view, 1> kRead{"read"};
// Shared by the task create and task patch frames, so a change to this string changes what both
// routes demand.
constexpr std::array<std::string_view, 1> kTasksWrite{"tasks:write"};
// Demanded for writing a document and also for appending to a task's session, which has no scope
// of its own.
constexpr std::array<std::string_view, 1> kDocsWrite{"docs:write"};
// Demanded alone by the invite frame. Booking asks for the same string next to two others, so the
// two lists change together.
constexpr std::array<std::string_view, 1> kInvitesCreate{"invites:create"};
// The booking frame sets no either_refusal, so a token needs all three. One with read and
// tasks:write but without invites:create is refused.
constexpr std::array<std::string_view, 3> kBookingScopes{"read", "tasks:write", "invites:create"};
// Used by frames that set an either_refusal: one of the two is enough, so a token with me:write
// and no tasks:write gets past the frame.
constexpr std::array<std::string_view, 2> kTaskOrOwnWrite{"tasks:write", "me:write"};

// From here on the lists hold audit actions, not scopes, although both are plain strings. Keeping
// them apart lets a scope be renamed without changing what the audit rows say.
constexpr auto kMembersList = std::to_array<std::string_view>({"members:list"});
constexpr auto kTasksList = std::to_array<std::string_view>({"tasks:list"});
// This read is audited although its frame names no counter: the two settings of a frame are
// independent of each other.
constexpr auto kSessionRead = std::to_array<std::string_view>({"session:read"});
// The same string stands in kBookingActions. Change both together, or a task created through a
// booking and one created directly would go by different action names.
constexpr auto kTasksCreate = std::to_array<std::string_view>({"tasks:create"});
constexpr auto kTasksPatch = std::to_array<std::string_view>({"tasks:patch"});
// Spelled like the scope in kDocsWrite, but with another role: that one is what the token must
// hold, this one is what gets recorded.
constexpr auto kDocsWriteAction = std::to_array<std::string_view>({"docs:write"});
constexpr auto kSessionAppend = std::to_array<std::string_view>({"session:append"});
constexpr auto kInvitesCreateAction = std::to_array<std::string_view>({"invites:create"});
// The one list with two actions, since a booking both creates a task and creates invitations.
constexpr auto kBookingActions = std::to_array<std::string_view>({"tasks:create", "invites:create"});
// Undoing a plan has an audit action while proposing one has none: kPlanFrame leaves its list
// empty.
constexpr auto kPlanUndo = std::to_array<std::string_view>({"plan:undo"});

// Who-am-I and the agent's own invitations need a token and nothing else:
// no scope, no count, no audit row.
constexpr AgentFrame kTokenOnly{};
// Reading the audit log counts as a read like the other listings, but the frame names no action,
// so looking at the log gives agent_api::record nothing to add to it.
constexpr AgentFrame kAuditLogFrame{
    .scopes = kRead, .counter = AgentCounter::Read, .over_limit = messages::kReadTooFast};
// Names the same counter as the audit log, task and availability frames, so these reads are
// counted together and not against a limit for each route.
constexpr AgentFrame kMembersFrame{.scopes = kRead,
                                   .counter = AgentCounter::Read,
                                   .over_limit = messages::kReadTooFast,
                                   .audit = kMembersList};
// Differs from kMembersFrame in the audit action alone. A change to the read rules for listings
// belongs in both.
constexpr AgentFrame kTasksFrame{.scopes = kRead,
                                 .counter = AgentCounter::Read,
                                 .over_limit = messages::kReadTooFast,
                                 .audit = kTasksList};
// With a single scope in the list, "either will do" comes down to needing read; what
// either_refusal changes here is the text of the refusal. The call is counted, but no audit action
// is named.
constexpr AgentFrame kAvailabilityFrame{.scopes = kRead,
                                        .either_refusal = messages::kNoReadScope,
                                        .counter = AgentCounter::Read,
                                        .over_limit = messages::kReadTooFast};
// A thread is read outside the read limit, which counts the listings.
constexpr AgentFrame kThreadReadFrame{.scopes = kRead, .audit = kSessionRead};
// The as-the-person scope of a create depends on its body: its handler
// checks it.
constexpr AgentFrame kTaskCreateFrame{.scopes = kTasksWrite,
                                      .counter = AgentCounter::Write,
                                      .over_limit = messages::kTaskWriteTooFast,
                                      .audit = kTasksCreate,
                                      .audits_refusal = true};
// Keep this in step with kTaskCreateFrame: scope, counter, over-limit text and audits_refusal are
// the same, and the audit action is the one difference. No other frame sets audits_refusal.
constexpr AgentFrame kTaskPatchFrame{.scopes = kTasksWrite,
                                     .counter = AgentCounter::Write,
                                     .over_limit = messages::kTaskWriteTooFast,
                                     .audit = kTasksPatch,
                                     .audits_refusal = true};
// The counter is the one the task frames name, Write; what differs is the text given when the
// limit is passed, which here does not speak of tasks in particular.
constexpr AgentFrame kDocWriteFrame{.scopes = kDocsWrite,
                                    .counter = AgentCounter::Write,
                                    .over_limit = messages::kWriteTooFast,
                                    .audit = kDocsWriteAction};
// Reading a thread is not counted, but appending to it is, as a write. The scope differs too: a
// token with read alone can follow a thread and cannot add to it.
constexpr AgentFrame kThreadAppendFrame{.scopes = kDocsWrite,
                                        .counter = AgentCounter::Write,
                                        .over_limit = messages::kWriteTooFast,
                                        .audit = kSessionAppend};
// Covers creating invitations. Answering one goes through kInviteAnswerFrame, which has other
// scopes, no counter and no audit action.
constexpr AgentFrame kInviteFrame{.scopes = kInvitesCreate,
                                  .counter = AgentCounter::Write,
                                  .over_limit = messages::kWriteTooFast,
                                  .audit = kInvitesCreateAction};
// The frame names two audit actions but one counter, so a booking is admitted as a single write
// and not as a task write plus an invitation write.
constexpr AgentFrame kBookingFrame{.scopes = kBookingScopes,
                                   .counter = AgentCounter::Write,
                                   .over_limit = messages::kWriteTooFast,
                                   .audit = kBookingActions};
// Checks scopes and nothing more: no counter, no audit action. Its row captures {act} as a free
// segment, so every act reaches the handler through this same frame, and telling a known act from
// an unknown one is left to the handler.
constexpr AgentFrame kInviteAnswerFrame{.scopes = kTaskOrOwnWrite,
                                        .either_refusal = messages::kNoTasksWriteScope};
// A proposal only replaces a draft its owner has still to apply, and must
// neither use up nor be refused by the minute's task writes; nor its undo.
constexpr AgentFrame kPlanFrame{.scopes = kTaskOrOwnWrite,
                                .either_refusal = messages::kNoPlanningScope};
// Has the scopes and refusal of kPlanFrame, so a token that may propose a plan may also undo one.
// The audit action is the difference.
constexpr AgentFrame kPlanUndoFrame{.scopes = kTaskOrOwnWrite,
                                    .either_refusal = messages::kNoPlanningScope,
                                    .audit = kPlanUndo};

// Every registration of the server. Patterns are matched on the raw path; a
// name in braces captures one segment.
constexpr auto kRoutes = std::to_array<RouteEntry>({
    {"GET", "/api/health", "routes::health", &routes::health,
     kPublic, kNoFrame, Body::Buffered, server::kDefaultBodyLimit, RunsOn::IoThread},
    {"POST", "/api/open-url", "routes::open_url", &routes::open_url, kSession},
    {"GET", "/api/now", "routes::now", &routes::now, kSession},
    {"POST", "/api/auth/bootstrap", "auth::bootstrap", &auth::bootstrap, kPublic},
    {"POST", "/api/auth/login", "auth::login", &auth::login, kPublic},
    {"POST", "/api/auth/logout", "auth::logout", &auth::logout, kPublic},
    {"POST", "/api/auth/accept", "auth::accept_invite", &auth::accept_invite, kPublic},
    {"POST", "/api/auth/recover", "auth::recover", &auth::recover, kPublic},
    {"POST", "/api/auth/recovery-code", "auth::new_recovery_code", &auth::new_recovery_code,
     kPublic},
    {"GET", "/api/auth/me", "auth::me", &auth::me,
     kPublic, kNoFrame, Body::Buffered, server::kDefaultBodyLimit, RunsOn::IoThreadUnlessWaiting},
    {"GET", "/api/invites", "auth::list_invites", &auth::list_invites, kSession},
    {"POST", "/api/invites", "auth::create_invite", &auth::create_invite, kSession},
    {"DELETE", "/api/invites/{code}", "auth::revoke_invite", &auth::revoke_invite, kSession},
    {"GET", "/api/users", "auth::list_users", &auth::list_users, kSession},
    {"PATCH", "/api/users/{id}/role", "auth::set_role", &auth::set_role, kSession},
    {"GET", "/api/members", "routes::list_members", &routes::list_members,
     kSession, kNoFrame, Body::Buffered, server::kDefaultBodyLimit, RunsOn::IoThreadUnlessWaiting},
    {"POST", "/api/members", "routes::create_member", &routes::create_member, kSession},
    {"PATCH", "/api/members/{id}", "routes::update_member", &routes::update_member, kSession},
    {"DELETE", "/api/members/{id}", "routes::delete_member", &routes::delete_member, kSession},
    {"GET", "/api/members/{id}/impact", "routes::member_impact", &routes::member_impact, kSession},
    {"GET", "/api/secrets", "routes::list_secrets", &routes::list_secrets, kSession},
    {"PUT", "/api/secrets/{name}", "routes::put_secret", &routes::put_secret, kSession},
    {"DELETE", "/api/secrets/{name}", "routes::delete_secret", &routes::delete_secret, kSession},
    {"GET", "/api/agents/tokens", "routes::list_agent_tokens", &routes::list_agent_tokens,
     kSession},
    {"POST", "/api/agents/tokens", "routes::create_agent_token", &routes::create_agent_token,
     kSession},
    {"PATCH", "/api/agents/tokens/{id}", "routes::update_agent_token_scopes", &routes::update_agent_token_scopes,
     kSession},
    {"DELETE", "/api/agents/tokens/{id}", "routes::revoke_agent_token", &routes::revoke_agent_token,
     kSession},
    {"POST", "/api/agents/tokens/{id}/restore", "routes::restore_agent_token", &routes::restore_agent_token,
     kSession},
    {"POST", "/api/agents/invite-code", "agent_identity::create_invite_code", &agent_identity::create_invite_code,
     kSession},
    {"GET", "/api/agents/invite-codes", "agent_identity::list_invite_codes", &agent_identity::list_invite_codes,
     kSession},
    {"POST", "/api/agent/redeem", "agent_identity::redeem", &agent_identity::redeem, kAgent},
    {"GET", "/api/agent/whoami", "agent_api::whoami", &agent_api::whoami, kAgent, &kTokenOnly},
    {"GET", "/api/agent/members", "agent_api::list_members", &agent_api::list_members,
     kAgent, &kMembersFrame},
    {"GET", "/api/agent/availability", "agent_identity::availability", &agent_identity::availability,
     kAgent, &kAvailabilityFrame},
    {"GET", "/api/agent/tasks", "agent_api::list_tasks", &agent_api::list_tasks,
     kAgent, &kTasksFrame},
    {"POST", "/api/agent/tasks", "agent_api::create_task", &agent_api::create_task,
     kAgent, &kTaskCreateFrame},
    {"PATCH", "/api/agent/tasks/{id}", "agent_api::patch_task", &agent_api::patch_task,
     kAgent, &kTaskPatchFrame},
    {"POST", "/api/agent/tasks/{id}/docs", "agent_api::write_doc", &agent_api::write_doc,
     kAgent, &kDocWriteFrame},
    {"GET", "/api/agent/tasks/{id}/session", "agent_api::read_session", &agent_api::read_session,
     kAgent, &kThreadReadFrame},
    {"POST", "/api/agent/tasks/{id}/session", "agent_api::append_session", &agent_api::append_session,
     kAgent, &kThreadAppendFrame},
    {"GET", "/api/agent/audit", "agent_api::list_audit", &agent_api::list_audit,
     kAgent, &kAuditLogFrame},
    {"POST", "/api/agent/book-meeting", "agent_api::book_meeting", &agent_api::book_meeting,
     kAgent, &kBookingFrame},
    {"GET", "/api/agent/invites", "agent_identity::list_my_invites", &agent_identity::list_my_invites,
     kAgent, &kTokenOnly},
    {"POST", "/api/agent/invites", "agent_api::create_invites", &agent_api::create_invites,
     kAgent, &kInviteFrame},
    {"POST", "/api/agent/invites/{id}/{act}", "agent_identity::answer_invite", &agent_identity::answer_invite,
     kAgent, &kInviteAnswerFrame},
    {"POST", "/api/agent/plan", "plan_api::propose_plan", &plan_api::propose_plan,
     kAgent, &kPlanFrame},
    {"POST", "/api/agent/plan/undo", "plan_api::agent_undo_plan", &plan_api::agent_undo_plan,
     kAgent, &kPlanUndoFrame},
    {"GET", "/api/plans/pending", "plan_api::list_pending", &plan_api::list_pending, kSession},
    {"POST", "/api/plans/{id}/apply", "plan_api::apply_plan", &plan_api::apply_plan, kSession},
    {"POST", "/api/plans/{id}/move", "plan_api::move_item", &plan_api::move_item, kSession},
    {"POST", "/api/plans/{id}/discard", "plan_api::discard_plan", &plan_api::discard_plan,
     kSession},
    {"POST", "/api/plans/{id}/undo", "plan_api::undo_plan", &plan_api::undo_plan, kSession},
    // A month of listings costs less than a worker's wake-up and the
    // hand-back; wider reads go to the workers (routes/tasks.cpp).
    {"GET", "/api/tasks", "routes::list_tasks", &routes::list_tasks,
     kSession, kNoFrame, Body::Buffered, server::kDefaultBodyLimit, RunsOn::IoThreadUnlessWaiting},
    {"POST", "/api/tasks", "routes::create_task", &routes::create_task, kSession},
    {"PATCH", "/api/tasks/{id}", "routes::patch_task", &routes::patch_task, kSession},
    {"DELETE", "/api/tasks/{id}", "routes::delete_task", &routes::delete_task, kSession},
    {"POST", "/api/tasks/{id}/detach", "routes::detach_occurrence", &routes::detach_occurrence,
     kSession},
    {"GET", "/api/tasks/taken-out", "routes::list_taken_out", &routes::list_taken_out, kSession},
    {"GET", "/api/tasks/{id}/session", "routes::list_task_session", &routes::list_task_session,
     kSession},
    {"POST", "/api/tasks/{id}/session", "routes::post_task_session", &routes::post_task_session,
     kSession},
    {"GET", "/api/search", "routes::search_tasks", &routes::search_tasks, kSession},
    {"GET", "/api/export.ics", "routes::export_ics", &routes::export_ics, kSession},
    {"GET", "/api/calendar-sources", "routes::list_calendar_sources", &routes::list_calendar_sources,
     kSession},
    {"POST", "/api/calendar-sources", "routes::create_calendar_source", &routes::create_calendar_source,
     kSession},
    {"DELETE", "/api/calendar-sources/{id}", "routes::delete_calendar_source", &routes::delete_calendar_source,
     kSession},
    {"POST", "/api/calendar-sources/{id}/sync", "routes::sync_calendar_source", &routes::sync_calendar_source,
     kSession},
    {"GET", "/api/booking-links", "booking_api::list_links", &booking_api::list_links, kSession},
    {"POST", "/api/booking-links", "booking_api::create_link", &booking_api::create_link, kSession},
    {"DELETE", "/api/booking-links/{id}", "booking_api::revoke_link", &booking_api::revoke_link,
     kSession},
    {"GET", "/api/book/{token}", "booking_api::book_info", &booking_api::book_info, kPublic},
    {"POST", "/api/book/{token}", "booking_api::book", &booking_api::book, kPublic},
    {"GET", "/api/geo/jsconfig", "routes::geo_jsconfig", &routes::geo_jsconfig, kSession},
    {"GET", "/api/geo/weather", "routes::geo_weather", &routes::geo_weather, kSession},
    {"GET", "/api/geo/city", "routes::geo_city", &routes::geo_city, kSession},
    {"GET", "/api/geo/ip", "routes::geo_ip", &routes::geo_ip, kSession},
    {"POST", "/api/tasks/{id}/geocode", "routes::geocode_task", &routes::geocode_task, kSession},
    {"POST", "/api/tasks/{id}/feishu-meeting", "routes::reserve_feishu_meeting", &routes::reserve_feishu_meeting,
     kSession},
    {"POST", "/api/tasks/{id}/feishu-meeting/cancel", "routes::cancel_feishu_meeting", &routes::cancel_feishu_meeting,
     kSession},
    {"GET", "/api/tasks/{id}/invites", "routes::list_task_invites", &routes::list_task_invites,
     kSession},
    {"POST", "/api/tasks/{id}/invites", "routes::invite_to_task", &routes::invite_to_task,
     kSession},
    {"DELETE", "/api/tasks/{id}/invites/{inviteId}", "routes::revoke_task_invite", &routes::revoke_task_invite,
     kSession},
    {"GET", "/api/me/task-invites", "routes::list_my_task_invites", &routes::list_my_task_invites,
     kSession},
    {"POST", "/api/me/task-invites/{id}/{act}", "routes::answer_my_task_invite", &routes::answer_my_task_invite,
     kSession},
    {"POST", "/api/members/invite", "routes::invite_collaborator", &routes::invite_collaborator,
     kSession},
    {"GET", "/api/join-requests", "routes::list_join_requests", &routes::list_join_requests,
     kSession},
    {"GET", "/api/join-requests/sent", "routes::list_sent_join_requests", &routes::list_sent_join_requests,
     kSession},
    {"POST", "/api/join-requests/{id}/accept", "routes::accept_join_request", &routes::accept_join_request,
     kSession},
    {"POST", "/api/join-requests/{id}/decline", "routes::decline_join_request", &routes::decline_join_request,
     kSession},
    {"GET", "/api/share", "routes::list_shares", &routes::list_shares, kSession},
    {"POST", "/api/share", "routes::create_share", &routes::create_share, kSession},
    {"GET", "/api/share/events", "routes::list_share_events", &routes::list_share_events, kSession},
    {"DELETE", "/api/share/{id}", "routes::revoke_share", &routes::revoke_share, kSession},
    {"GET", "/share/{token}", "routes::share_page", &routes::share_page, kPublic},
    {"GET", "/share/ics/{file}", "routes::share_ics_feed", &routes::share_ics_feed, kPublic},
    {"GET", "/e/{token}", "routes::task_invite_page", &routes::task_invite_page, kPublic},
    {"POST", "/e/{token}/accept", "routes::task_invite_accept_post", &routes::task_invite_accept_post,
     kPublic},
    {"POST", "/e/{token}/decline", "routes::task_invite_decline_post", &routes::task_invite_decline_post,
     kPublic},
    {"GET", "/r/{token}", "routes::join_invite_page", &routes::join_invite_page, kPublic},
    {"POST", "/r/{token}/accept", "routes::join_accept_post", &routes::join_accept_post, kPublic},
    {"POST", "/r/{token}/decline", "routes::join_decline_post", &routes::join_decline_post,
     kPublic},
    {"GET", "/api/mail/preview", "routes::preview_mail", &routes::preview_mail, kPublic},
    {"POST", "/api/mail/simulate", "routes::simulate_mail", &routes::simulate_mail, kSession},
    {"GET", "/api/inbox/events", "routes::inbox_events", &routes::inbox_events, kSession},
    {"GET", "/api/tasks/{id}/docs", "routes::list_task_docs", &routes::list_task_docs, kSession},
    {"POST", "/api/tasks/{id}/docs", "routes::create_doc", &routes::create_doc, kSession},
    {"GET", "/api/docs/{id}/versions", "routes::list_doc_versions", &routes::list_doc_versions,
     kSession},
    {"POST", "/api/docs/{id}/versions", "routes::save_doc_version", &routes::save_doc_version,
     kSession},
    {"GET", "/api/doc-versions/{id}/content", "routes::doc_version_content", &routes::doc_version_content,
     kSession},
    {"GET", "/api/tasks/{id}/files", "routes::list_task_files", &routes::list_task_files,
     kSession, kNoFrame, Body::Buffered, kUploadBodyLimit},
    {"POST", "/api/tasks/{id}/files", "routes::upload_task_file", &routes::upload_task_file,
     kSession, kNoFrame, Body::Spooled, kUploadBodyLimit},
    {"GET", "/api/files/{id}/versions", "routes::list_file_versions", &routes::list_file_versions,
     kSession},
    // Two short reads and a sendfile that never waits: a worker's wake-up and
    // the hand-back would cost a small file as much as sending it.
    {"GET", "/api/files/versions/{id}/content", "routes::file_version_content", &routes::file_version_content,
     kSession, kNoFrame, Body::Buffered, server::kDefaultBodyLimit, RunsOn::IoThreadUnlessWaiting},
    {"POST", "/api/tasks/{id}/open-dir", "routes::open_task_dir", &routes::open_task_dir, kSession},
    {"GET", "/api/mounts", "routes::list_mounts", &routes::list_mounts, kSession},
    {"POST", "/api/mounts", "routes::create_mount", &routes::create_mount, kSession},
    {"POST", "/api/mounts/pick", "routes::pick_mount_folder", &routes::pick_mount_folder, kSession},
    {"DELETE", "/api/mounts/{id}", "routes::remove_mount", &routes::remove_mount, kSession},
    {"GET", "/api/mounts/{id}/entries", "routes::list_mount_entries", &routes::list_mount_entries,
     kSession},
    {"GET", "/api/sync/status", "routes::sync_status", &routes::sync_status, kSession},
    {"POST", "/api/sync/invite", "routes::sync_invite", &routes::sync_invite, kSession},
    {"POST", "/api/sync/join", "routes::sync_join", &routes::sync_join, kSession},
    {"POST", "/api/sync/push", "routes::sync_push", &routes::sync_push, kSession},
    {"POST", "/api/sync/pull", "routes::sync_pull_handler", &routes::sync_pull_handler, kSession},
    {"GET", "/api/sync/export", "routes::sync_export", &routes::sync_export, kSession},
    {"POST", "/api/sync/import", "routes::sync_import", &routes::sync_import, kSession},
});

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run and its
// caller owns nothing. Some literal segments share a place with a captured one, as in
// /api/tasks/taken-out and /api/tasks/{id}, but those rows differ in method. A GET row on
// /api/tasks/{id} would make one request fit two patterns.
std::span<const RouteEntry> route_table() { return kRoutes; }

// Translates a row into what the router keeps for it. The method, path and handler are not part of
// the facts, because build_router passes them to the router itself. The state is read for its data
// folder alone.
server::RouteFacts route_facts(const RouteEntry& entry, const server::AppState& state) {
  server::RouteFacts facts;
  facts.access = entry.access;
  // Rows that say nothing carry the server's default. The upload row sets kUploadBodyLimit, 512 *
  // 1024 * 1024 = 536,870,912 bytes, and the same limit applies whether its body is spooled or
  // buffered.
  facts.body_limit = entry.body_limit;
  // Workers unless the row says otherwise. Before giving a row the I/O thread, make sure its
  // handler cannot block there, since a blocked I/O thread holds up the other requests it serves.
  facts.runs_on = entry.runs_on;
  // Copies the pointer, not the frame. It leads to a constant of this file, so it cannot dangle
  // however long the router lives. It is null for public and session rows and for the agent row
  // that redeems a code.
  facts.agent_frame = entry.agent_frame;
  // Both conditions are needed. With a data folder of /srv/data an upload is spooled to
  // /srv/data/uploads; without a data folder spool_folder stays at its default and the body is
  // read into memory, even though the row asks for spooling.
  if (entry.body == Body::Spooled && state.data_dir) facts.spool_folder = *state.data_dir / "uploads";
  return facts;
}

// Chooses one of three fixed answers by the start of the path: /index.html gets page,
// /api/auth/nope gets open, /api/nope gets guarded. The reference leads to a function-local
// static, which is built once, even when several threads arrive together, and is constant
// afterwards, so callers may keep it.
const server::RouteFacts& unrouted_facts(std::string_view path) {
  // The web folder's files never block, so they skip the worker pool's
  // hand-over; under "/api/" the guard may need the store.
  static const server::RouteFacts page{kPublic, server::kDefaultBodyLimit, RunsOn::IoThread, {}};
  // Differs from page in the thread alone: nobody is asked for a session, but the answer is still
  // worked out on a worker.
  static const server::RouteFacts open{kPublic, server::kDefaultBodyLimit, RunsOn::Workers, {}};
  // Gives an unknown API path the same access as the table's session rows, so a caller without a
  // session meets the guard's refusal and not the web folder's answer.
  static const server::RouteFacts guarded{kSession, server::kDefaultBodyLimit, RunsOn::Workers, {}};
  // The prefix ends in a slash, so /api itself and a name such as /apidocs count as web pages.
  if (!path.starts_with("/api/")) return page;
  // The open prefixes of the table's public and agent rows: a path below
  // them that no row matches is not the guard's either.
  if (path.starts_with("/api/auth/") || path.starts_with("/api/agent/") ||
      path.starts_with("/api/book/") || path == "/api/health" || path == "/api/mail/preview")
    return open;
  // What remains under "/api/" wants a session. The health and mail preview paths are compared
  // whole, so /api/health/x ends up here, while /api/book/x/y is open through its prefix. A new
  // public row outside the listed prefixes needs an entry in that condition if unmatched paths
  // below it should be open too.
  return guarded;
}

}  // namespace tamrisk::routes

namespace tamrisk::lib {

// The order of the layer calls decides the nesting: a layer added later wraps the ones added
// before it. The session middleware goes in first and so sits closest to the handlers, and
// trace_requests goes in last and sits outermost.
server::Router build_router(server::AppState state, const std::filesystem::path& web_dir) {
  server::Router router;
  // One constant copy of the state serves all table handlers. Each route's lambda holds a share of
  // it, so it lives as long as the last of them, and a new row adds a pointer and not another copy
  // of the state.
  auto shared = std::make_shared<const server::AppState>(state);
  for (const routes::RouteEntry& entry : routes::route_table()) {
    // The router calls a handler with the request alone, while the table's handlers take the state
    // first; the lambda closes that gap. It copies the handler out of the row and holds the state
    // through the shared pointer, since it runs long after this loop has ended.
    router.route(
        entry.method, entry.path,
        [shared, handler = entry.handler](server::Request& request) {
          return handler(*shared, request);
        },
        routes::route_facts(entry, state));
  }

  // The fallback is called after this function has returned, so its lambda has to own the folder.
  // A reference to a local object would dangle by then.
  auto folder = std::make_shared<const server::WebFolder>(web_dir);
  // unrouted_facts is passed as a function because the answer depends on the path of the request.
  // A table row, by contrast, has its facts worked out once, when it is registered.
  router.fallback([folder](server::Request& request) { return folder->serve(request); },
                  routes::unrouted_facts);

  // Being innermost, the guard's own refusals still travel out through the layers added below and
  // so get their headers and a trace like any other answer.
  router.layer(auth::session_middleware(state));
  // Whoever the guard would turn away is turned away before a body is read
  // (an upload may be 512 MiB), not after.
  router.check_before_bodies([state](server::Request& header_only) {
    // The request has no body at this point, so the verdict must rest on what comes before it,
    // such as the method, path and headers. The state is captured by value because the check
    // outlives the parameter of build_router.
    return server::session_refusal(state, header_only);
  });
  // Read the chain from the inside out. Tracing comes last so that it wraps everything else; a
  // layer added after it would do its work outside the trace. A new layer that has to see the
  // final headers belongs after the two that set them.
  router.layer(lib::no_store_pages)
      .layer(server::security_headers_layer)
      .layer(server::json_charset_layer)
      .layer(server::trace_requests);
  return router;
}

}  // namespace tamrisk::lib
