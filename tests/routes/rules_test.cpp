// The pure rules of the server core: error answers and their logging, the
// conversion of errors in handler steps, agent scopes, plan checks and
// visibility.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "routes/visibility.h"
#include "server/agent_scope.h"
#include "server/error.h"

namespace tamrisk {
namespace {

using error::ApiError;

// Checks the server's rule functions by calling them directly, with no router or store behind
// them. Errors are followed from a store or domain error through ApiError to the response, and the
// log lines written on the way are caught by a capture object that swaps spdlog's default logger
// for its own lifetime. Because that logger is global to the process, the object must exist before
// the call it observes, and captures must not overlap between threads. The scope, plan and
// visibility tests compare plain return values.
class CapturedLog {
 public:
  // The old default logger is saved before the new one is installed. The level is set to trace so
  // that nothing is filtered out, and the pattern keeps only level and message, which leaves no
  // time stamp to spoil an exact comparison. The sink holds the last 32 lines.
  CapturedLog()
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)),
        previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }
  // Puts the saved logger back even when an ASSERT leaves the test early, so later tests do not
  // log into this sink.
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  // Each line comes back formatted and with its line end, which is why an expected text ends in
  // "\n".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The cases split by status: the 500, 502 and 507 answers write one log line each, and the 4xx
// answers write none.
TEST(ErrorAnswer, StatusBodyAndLoggingByKind) {
  struct Case {
    ApiError error;
    int status;
    bool logged;
  } cases[] = {
      {ApiError::not_found("x"), 404, false},      {ApiError::bad_request("x"), 400, false},
      {ApiError::bad_gateway("x"), 502, true},     {ApiError::conflict("x"), 409, false},
      {ApiError::unauthorized("x"), 401, false},   {ApiError::forbidden("x"), 403, false},
      {ApiError::too_many_requests("x"), 429, false}, {ApiError::payload_too_large("x"), 413, false},
      {ApiError::insufficient_storage("x"), 507, true}, {ApiError::internal("x"), 500, true},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count starts from zero.
    CapturedLog log;
    auto r = error::into_response(c.error);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, R"({"error":"x"})");
    EXPECT_EQ(*r.headers.get("content-type"), "application/json");
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.status;
  }
}

TEST(ErrorAnswer, StoreChainBecomesOneLoggedInternalAnswer) {
  auto chain = store::StoreError::pool("timed out waiting for connection");
  // The context goes in front of the root message, giving "context: root" in both the body and the
  // log line.
  chain.context("取读连接失败");
  CapturedLog log;
  auto r = error::into_response(error::from_store_error(chain));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"取读连接失败: timed out waiting for connection"})");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "error 接口失败：取读连接失败: timed out waiting for connection status=500 Internal Server Error\n");
  // A domain error inside a store error keeps its own message, with nothing added in front.
  auto domain_error = store::StoreError::domain(domain::DomainError::invalid("标题不能为空"));
  EXPECT_EQ(error::into_response(error::from_store_error(domain_error)).body, R"({"error":"标题不能为空"})");
}

TEST(ErrorAnswer, MessagesAreJsonEscaped) {
  auto r = error::into_response(ApiError::bad_request("a \"q\"\nline"));
  // In the raw literal the \n is a backslash and a letter, so the line break has to arrive as a
  // JSON escape and not as a real newline.
  EXPECT_EQ(r.body, R"({"error":"a \"q\"\nline"})");
}

// Handlers take every step with the one TRY: a store error and a domain
// error leave the step as the ApiError their kind names.
TEST(HandlerSteps, StoreAndDomainErrorsConvertOnTheWayUp) {
  // Returns 1 only if TRY lets the result pass; otherwise TRY returns from the lambda with the
  // converted error.
  auto step = [](store::Status result) -> error::ApiResult<int> {
    TRY(result);
    return 1;
  };
  auto checked = [](std::expected<void, domain::DomainError> result) -> error::ApiResult<int> {
    TRY(result);
    return 1;
  };
  auto chain = store::StoreError::message("root");
  chain.context("outer");
  EXPECT_EQ(step(std::unexpected(chain)).error(), ApiError::internal("outer: root"));
  // The wrapped kind wins over the wrapper: a domain not_found that travelled as a store error is
  // still a not_found and not an internal error.
  EXPECT_EQ(step(std::unexpected(store::StoreError::domain(domain::DomainError::not_found("gone")))).error(),
            ApiError::not_found("gone"));
  EXPECT_EQ(checked(std::unexpected(domain::DomainError::invalid("标题不能为空"))).error(),
            ApiError::bad_request("标题不能为空"));
  EXPECT_EQ(checked(std::unexpected(domain::DomainError::not_found("x"))).error(), ApiError::not_found("x"));
  // An empty Status is a success, so the step runs on to its return value.
  EXPECT_EQ(step({}).value(), 1);
}

TEST(AgentScopes, ExactWordsAndTheRefusalListsTheTokensScopes) {
  domain::AgentToken token;
  token.scopes = {"read", "docs:write"};
  EXPECT_TRUE(agent_api::has_scope(token, "read"));
  // Scopes are compared by case.
  EXPECT_FALSE(agent_api::has_scope(token, "READ"));
  EXPECT_EQ(agent_api::require_scope(token, "tasks:write").error(),
            ApiError::forbidden("这个 agent 没有 `tasks:write` 权限（它现在有：read, docs:write）"));
  // With no scopes the list is simply empty, and the text around it stays.
  token.scopes.clear();
  EXPECT_EQ(agent_api::require_scope(token, "read").error().message,
            "这个 agent 没有 `read` 权限（它现在有：）");
}

TEST(PlanItems, ChecksInOrder) {
  // Repeats the same participant "m", so the limit tested below is on the number of entries and
  // not on distinct people.
  auto item = [](std::string title, int64_t start, int64_t end, size_t participants = 0) {
    return domain::PlanItem{std::move(title), start, end, "", std::vector<std::string>(participants, "m")};
  };
  EXPECT_EQ(plan_api::check_plan_items({}).error().message, "至少给一项");
  // 51 items are refused and 50 accepted, which fixes the limit on both sides.
  EXPECT_EQ(plan_api::check_plan_items(std::vector(51, item("a", 1, 2))).error().message, "一次最多 50 项");
  EXPECT_TRUE(plan_api::check_plan_items(std::vector(50, item("a", 1, 2))).has_value());
  // The second item breaks the time and participant rules as well, yet the answer is about the
  // title.
  EXPECT_EQ(plan_api::check_plan_items({item("  ", 1, 2), item("", 5, 1, 99)}).error().message,
            "每一项都要有标题");
  // Equal times count as an error, so an item must last longer than zero; the message quotes the
  // title already trimmed.
  EXPECT_EQ(plan_api::check_plan_items({item(" 晨会 ", 5, 5)}).error().message,
            "「晨会」的结束时间不晚于开始时间");
  EXPECT_EQ(plan_api::check_plan_items({item("a", 1, 2, 51)}).error().message, "参与者太多");
  // The ideographic space U+3000 is trimmed like a plain one, the returned item holds the trimmed
  // title, and 50 participants still pass.
  auto kept = plan_api::check_plan_items({item("\u3000晨会 ", 1, 2, 50)});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->at(0).title, "晨会");
}

// Only a private task that has a creator is ever hidden, and then from everyone but that creator.
// Without a creator it is visible even to a viewer with no id.
TEST(Visibility, TheOneRule) {
  auto task = [](domain::Visibility v, std::optional<std::string> creator) {
    domain::Task t;
    t.id = "t";
    t.visibility = v;
    t.created_by = std::move(creator);
    return t;
  };
  using V = domain::Visibility;
  struct Case {
    domain::Task task;
    routes::Viewer viewer;
    bool visible;
  } cases[] = {
      {task(V::Private, "A"), "A", true},
      {task(V::Private, "A"), "B", false},
      {task(V::Private, "A"), std::nullopt, false},
      {task(V::Private, std::nullopt), "B", true},
      {task(V::Private, std::nullopt), std::nullopt, true},
      {task(V::Shared, "A"), std::nullopt, true},
      {task(V::Public, "A"), "B", true},
  };
  for (const auto& c : cases) EXPECT_EQ(routes::is_visible(c.task, c.viewer), c.visible);
  std::vector<domain::Task> list = {task(V::Private, "A"), task(V::Shared, "A"), task(V::Private, "B")};
  list[0].id = "1";
  list[1].id = "2";
  list[2].id = "3";
  // Filters in place and keeps the order: for "B" the first task goes, while the shared one and
  // B's own private one stay.
  routes::retain_visible_tasks(list, "B");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "2");
  EXPECT_EQ(list[1].id, "3");
}

}  // namespace
}  // namespace tamrisk
