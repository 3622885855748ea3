/*
 * Takes day plans from an agent's proposal to the owner's decision and turns an applied plan into
 * tasks. The agent routes resolve the agent and then the account behind its token; the owner's
 * routes resolve the signed-in user. Changes run in a grouped write, where the owner's begin with
 * owned_plan, so ownership and status are judged on the connection that then writes. Applying
 * needs several writes and opens its own transaction, while each other change is one call into the
 * plan store.
 */
#include "routes/plans.h"

#include "api/agent_bodies.h"
#include "domain/clock.h"
#include "domain/validate_text.h"
#include "json/record.h"
#include "routes/agent_frame.h"
#include "routes/answer.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/plan.h"
#include "store/plan_review.h"
#include "store/tasks.h"

namespace tamrisk::plan_api {
namespace {

// The proposal as agents send it. A null "note" or "participants" counts as
// absent, which api::PlanItemReq would refuse; so the route reads its own.
struct ProposedItem {
  std::string title;
  int64_t start_at = 0;
  int64_t end_at = 0;
  std::optional<std::string> note;
  std::optional<std::vector<std::string>> participants;
};

struct Proposal {
  std::optional<std::string> title;
  std::vector<ProposedItem> items;
};

}  // namespace
}  // namespace tamrisk::plan_api

namespace tamrisk::json {

// A specialization has to stand in the namespace of its template and come before its first use, so
// plan_api is closed here and reopened below. The one for Proposal follows this one because its
// items are of this type.
template <>
struct Describe<plan_api::ProposedItem> {
  using T = plan_api::ProposedItem;
  static constexpr std::string_view name = "PlanItemReq";
  static constexpr auto fields = std::to_array({
      field<&T::title>("title"),
      field<&T::start_at>("startAt"),
      field<&T::end_at>("endAt"),
      field<&T::note>("note", Input::Optional),
      field<&T::participants>("participants", Input::Optional),
  });
};

template <>
struct Describe<plan_api::Proposal> {
  using T = plan_api::Proposal;
  static constexpr std::string_view name = "PlanReq";
  static constexpr auto fields = std::to_array({
      field<&T::title>("title", Input::Optional),
      field<&T::items>("items"),
  });
};

}  // namespace tamrisk::json

namespace tamrisk::plan_api {

using server::AgentContext;
using agent_api::write_in_group;
using routes::ApiError;
using routes::ApiResult;

namespace {

constexpr std::string_view kDefaultPlanTitle = "agent 排的日程";

// Keeps the order of the request and replaces an absent note or participant list with an empty
// one, so later steps handle no optionals. The items are filled by position: start and end have
// the same type, so swapping them would still compile.
std::vector<domain::PlanItem> to_items(std::vector<ProposedItem> requested) {
  std::vector<domain::PlanItem> items;
  items.reserve(requested.size());
  for (auto& item : requested)
    items.push_back({std::move(item.title), item.start_at, item.end_at, item.note.value_or(""),
                     item.participants.value_or(std::vector<std::string>{})});
  return items;
}

ApiResult<json::Value> proposed(const server::AppState& state, const server::Request& request,
                                    Proposal body) {
  const server::AgentContext agent = TRY(agent_api::framed_agent(state, request));
  const std::string owner = TRY(agent_api::agent_owner_id(state, agent.token.id));
  // The list that check_plan_items hands back is the one stored and counted, not the request's
  // own. A refusal here comes before any write.
  const auto items = TRY(check_plan_items(to_items(std::move(body.items))));
  // Emptiness is tested after trimming, so a title of nothing but white space also gets the
  // default.
  std::string title(domain::trim_white_space(body.title.value_or("")));
  if (title.empty()) title = kDefaultPlanTitle;
  // Two kinds of id are stored: the owner is an account, which owned_plan later compares with the
  // caller, and the creator is the agent's member id, which undone_by_agent compares. Mixing them
  // up would lock both out of the plan.
  const std::string id = TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<std::string> {
    return plan::create(conn, owner, title, items, agent.member.id);
  }));
  return json::Value::object()
      .set("count", items.size())
      .set("hint", "已排成草稿；等主人在界面上点「应用」后才会进日历。")
      .set("id", id)
      .set("status", "pending");
}

ApiResult<json::Value> undone_by_agent(const server::AppState& state, const server::Request& request,
                                       const api::UndoReq& body) {
  const server::AgentContext agent = TRY(agent_api::framed_agent(state, request));
  const std::string owner = TRY(agent_api::agent_owner_id(state, agent.token.id));
  std::optional<domain::DayPlan> picked;
  {
    // A plan id in the body picks that plan, otherwise the owner's last applied one is taken. The
    // block lets go of the read connection before the write below asks for its own.
    auto conn = TRY(pool::read_conn(state.store));
    if (body.plan_id)
      picked = TRY(plan::get(conn, *body.plan_id));
    else
      picked = TRY(plan::last_applied(conn, owner));
  }
  if (!picked) return std::unexpected(ApiError::not_found(messages::kNoPlanToUndo));
  if (picked->owner_id != owner) return std::unexpected(ApiError::forbidden(messages::kNotYourOwnersPlan));
  // last_applied goes by owner alone, so with two agents working for one account it may find the
  // other agent's plan, which is refused here. A plan with no recorded creator differs from every
  // member id and is refused as well.
  if (picked->created_by != agent.member.id)
    return std::unexpected(ApiError::forbidden(messages::kUndoOnlyOwnPlans));
  if (picked->status != "applied")
    return std::unexpected(ApiError::bad_request(messages::kPlanNotAppliedOrGone));
  const int64_t undone = TRY(write_in_group(
      state, [&](pool::PooledConn& conn) -> ApiResult<int64_t> { return plan::undo(conn, *picked); }));
  // Reached only after the undo has succeeded; the refusals above return before it.
  agent_api::record(state, request, agent, picked->id, true,
                    "撤销 " + std::to_string(undone) + " 条");
  return json::Value::object()
      .set("hint", "只删掉了这版计划生成的活动")
      .set("planId", picked->id)
      .set("undone", undone);
}

// The caller's plan of the path, read on the writer: the step every
// deciding route of the owner starts its write with.
ApiResult<domain::DayPlan> owned_plan(pool::PooledConn& conn, const domain::User& caller,
                                      const server::Request& request) {
  // The lookup comes before the ownership test, so a missing plan answers not found and another
  // account's plan answers forbidden.
  auto found = TRY(plan::get(conn, request.capture("id")));
  if (!found) return std::unexpected(ApiError::not_found(messages::kNoSuchPlan));
  if (found->owner_id != caller.id) return std::unexpected(ApiError::forbidden(messages::kNotYourPlan));
  return std::move(*found);
}

// Guards moving and applying. Any status other than "pending" gets the same refusal, whether the
// plan was applied, discarded or undone.
std::expected<void, ApiError> still_pending(const domain::DayPlan& plan) {
  if (plan.status == "pending") return {};
  return std::unexpected(ApiError::bad_request(messages::kPlanAlreadyDecided));
}

ApiResult<json::Value> pending_plans(const server::AppState& state, server::Request& request) {
  auto caller = TRY(auth::require_user(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  const auto pending = TRY(plan::list_pending(conn, caller.id));
  json::Value plans = json::Value::array();
  // Building a view also uses the connection, so it has to stay open through the loop.
  for (const auto& each : pending) plans.push(plan::to_view_json(conn, each));
  return json::Value::object().set("plans", std::move(plans));
}

ApiResult<json::Value> moved(const server::AppState& state, server::Request& request,
                             const api::MoveReq& body) {
  const domain::User caller = TRY(auth::require_user(state, request));
  return write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<json::Value> {
    domain::DayPlan plan = TRY(owned_plan(conn, caller, request));
    TRY(still_pending(plan));
    // The move is made on a copy, so plan.items keeps the stored state until set_items has
    // succeeded.
    auto items = plan.items;
    // A reference into the copied vector: items must not grow or be moved from while item is still
    // in use.
    domain::PlanItem& item = TRY(item_at(items, body.index)).get();
    int64_t duration = 0;
    // The builtin returns true when the subtraction overflows. An item that ends at or before its
    // start has no length to carry over and is refused too.
    if (__builtin_sub_overflow(item.end_at, item.start_at, &duration) || duration <= 0)
      return std::unexpected(ApiError::bad_request(messages::kItemDurationWrong));
    int64_t new_end = 0;
    // A wrapped sum would store an end long before its start.
    if (__builtin_add_overflow(body.start_at, duration, &new_end))
      return std::unexpected(ApiError::bad_request(messages::kStartTooLarge));
    // The length is kept: an item from 1000 to 4000 lasts 3000, so moved to 5000 it ends at 8000.
    item.start_at = body.start_at;
    item.end_at = new_end;
    TRY(plan::set_items(conn, plan.id, items));
    // The view is built from this object, not from a fresh read, so the new items have to be put
    // back first.
    plan.items = std::move(items);
    return plan::to_view_json(conn, plan);
  });
}

// Joins a fixed message with the store's own cause, for failures to begin or commit.
ApiError with_database_text(std::string_view prefix, const store::StoreError& error) {
  return ApiError::internal(std::string(prefix) + error.cause_text());
}

// Creates the tasks of the caller's pending plan of the path and marks it
// applied: the ids of the tasks, in item order.
ApiResult<std::vector<std::string>> apply_owned(const server::AppState& state, pool::PooledConn& conn,
                                                const domain::User& caller, const server::Request& request) {
  const domain::DayPlan plan = TRY(owned_plan(conn, caller, request));
  TRY(still_pending(plan));
  // Tasks take the colour of the member that proposed the plan. If there is none, or the lookup
  // fails, the colour stays unset and the plan is still applied.
  std::optional<std::string> color;
  if (plan.created_by)
    if (auto member = members::get(conn, *plan.created_by); member && *member)
      color = (*member)->color;
  // Read once, so that all tasks of the plan carry the same time stamp.
  const int64_t now = store::now_ms(state.store);

  // Opened after the ownership and status checks, which write nothing. The tasks, their
  // participants and the applied mark must be stored together or not at all.
  auto transaction = sqlite::Transaction::begin(conn.conn());
  if (!transaction)
    return std::unexpected(with_database_text(messages::kCannotBeginPlan, transaction.error()));
  // Every early return below rolls the transaction back: no task of the plan
  // stays, and the plan is still pending.
  std::vector<std::string> ids;
  for (const auto& item : plan.items) {
    domain::Task task;
    // Comes first because it supplies the task's id, which is used below and set nowhere else
    // here; the plan's own values are then laid over the stamped task.
    task_rules::stamp_new_task(task, now);
    task.title = item.title;
    task.note = item.note;
    task.start_at = item.start_at;
    task.end_at = item.end_at;
    task.kind = domain::TaskKind::Task;
    task.assignee_id = plan.created_by;
    task.color = color;
    task.origin = domain::TaskOrigin::Agent;
    task.visibility = domain::Visibility::Shared;
    // The account that applied the plan: createdBy names accounts everywhere,
    // and a member id there would lock the owner out of the task.
    task.created_by = caller.id;
    // The task is inserted before its participants, which are stored under its id.
    TRY(tasks::insert(conn, task));
    if (!item.participants.empty())
      TRY(tasks::replace_participants(conn, task.id, item.participants));
    // The id is moved out, so this has to stay the last use of task.
    ids.push_back(std::move(task.id));
  }
  // The ids are stored with the plan so that an undo can find exactly these tasks. Doing it inside
  // the transaction means no tasks can remain without a plan that knows them.
  TRY(plan::mark_applied(conn, plan.id, ids));
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(with_database_text(messages::kCannotCommitPlan, committed.error()));
  return ids;
}

ApiResult<json::Value> applied(const server::AppState& state, server::Request& request) {
  const domain::User caller = TRY(auth::require_user(state, request));
  // Calls grouped_write directly, unlike the other routes here, to supply its own wording for a
  // failed group commit. That failure can arrive after apply_owned has returned its ids, so they
  // are answered only once the whole call succeeds.
  const std::vector<std::string> ids = TRY(server::grouped_write(
      state.store,
      [&](pool::PooledConn& conn) {
        // Lives until the callback returns, so the mark covers all of apply_owned.
        const agent_api::WriteHold::Marker held;
        return apply_owned(state, conn, caller, request);
      },
      [](const store::StoreError& failed) { return with_database_text(messages::kCannotCommitPlan, failed); }));
  json::Value list = json::Value::array();
  for (const auto& id : ids) list.push(id);
  return json::Value::object().set("ids", std::move(list)).set("ok", true);
}

ApiResult<json::Value> discarded(const server::AppState& state, server::Request& request) {
  const domain::User caller = TRY(auth::require_user(state, request));
  const bool discarded = TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<bool> {
    const domain::DayPlan plan = TRY(owned_plan(conn, caller, request));
    // There is no still_pending check on this path: plan::discard reports whether it discarded
    // anything, and false goes out as a normal answer, not as an error.
    return TRY(plan::discard(conn, plan.id));
  }));
  return json::Value::object().set("discarded", discarded);
}

ApiResult<json::Value> undone(const server::AppState& state, server::Request& request) {
  const domain::User caller = TRY(auth::require_user(state, request));
  const int64_t undone = TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<int64_t> {
    const domain::DayPlan plan = TRY(owned_plan(conn, caller, request));
    // Only ownership and status matter here. Unlike the agent's undo, the creator is not compared,
    // so the owner can undo a plan whichever agent proposed it.
    if (plan.status != "applied") return std::unexpected(ApiError::bad_request(messages::kPlanNotApplied));
    return plan::undo(conn, plan);
  }));
  return json::Value::object().set("undone", undone);
}

}  // namespace

ApiResult<std::reference_wrapper<domain::PlanItem>> item_at(std::vector<domain::PlanItem>& items,
                                                            uint64_t index) {
  // The index is unsigned, so one comparison covers the whole range: with three items 0 to 2 pass,
  // and 3 is refused, as is any index into an empty list.
  if (index >= items.size()) return std::unexpected(ApiError::bad_request(messages::kNoSuchItem));
  return std::ref(items[index]);
}

server::Response propose_plan(const server::AppState& state, server::Request& request) {
  // The body is taken by value so that its items can be moved on into to_items without copying the
  // list.
  return routes::with_body<Proposal>(request,
                                     [&](Proposal body) { return proposed(state, request, std::move(body)); });
}

server::Response agent_undo_plan(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::UndoReq>(
      request, [&](const api::UndoReq& body) { return undone_by_agent(state, request, body); });
}

server::Response list_pending(const server::AppState& state, server::Request& request) {
  return routes::answer(pending_plans(state, request));
}

server::Response move_item(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::MoveReq>(
      request, [&](const api::MoveReq& body) { return moved(state, request, body); });
}

server::Response apply_plan(const server::AppState& state, server::Request& request) {
  return routes::answer(applied(state, request));
}

server::Response discard_plan(const server::AppState& state, server::Request& request) {
  return routes::answer(discarded(state, request));
}

server::Response undo_plan(const server::AppState& state, server::Request& request) {
  return routes::answer(undone(state, request));
}

}  // namespace tamrisk::plan_api
