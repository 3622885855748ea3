// json_forms: the value-form answers of the account, invitation, sharing,
// booking, discussion and agent-identity routes, and the small values that
// handlers put into their own answer objects.
//
// Every ser_* returns a generic json::Value: an object whose keys come out
// in ascending byte order, every key present, none as null. They cannot
// fail. No record written here carries a full token or code: MailReply's
// token, for one, is left out; tokenShort is the store's 12-character prefix.
// Text-form records (tasks, members, content) are written with
// json::encode_text / json::append_text over the tables of api/*_json.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "api/content_json.h"
#include "api/member_json.h"
#include "api/task_json.h"
#include "domain/account.h"
#include "domain/agent.h"
#include "domain/agent_invite.h"
#include "domain/booking.h"
#include "domain/interval.h"
#include "domain/invite.h"
#include "domain/join_request.h"
#include "domain/mail_reply.h"
#include "domain/share.h"
#include "domain/task_invite.h"
#include "domain/task_session.h"
#include "json/record.h"
#include "json/value.h"

namespace tamrisk::json {

template <>
struct Describe<domain::User> {
  using T = domain::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::email>("email"),
      field<&T::display_name>("displayName"),
      field<&T::is_owner>("isOwner"),
      field<&T::role>("role"),
  });
};

template <>
struct Describe<domain::Invite> {
  using T = domain::Invite;
  static constexpr std::string_view name = "Invite";
  static constexpr auto fields = std::to_array({
      field<&T::code>("code"),
      field<&T::email>("email"),
      field<&T::note>("note"),
      field<&T::created_at>("createdAt"),
      field<&T::expires_at>("expiresAt"),
      field<&T::used_by>("usedBy"),
      field<&T::used_at>("usedAt"),
  });
};

template <>
struct Describe<domain::TaskInvite> {
  using T = domain::TaskInvite;
  static constexpr std::string_view name = "TaskInvite";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::task_id>("taskId"),
      field<&T::email>("email"),
      field<&T::user_id>("userId"),
      field<&T::invited_by>("invitedBy"),
      field<&T::invited_by_name>("invitedByName"),
      field<&T::token_short>("tokenShort"),
      field<&T::invitee_name>("inviteeName"),
      field<&T::created_at>("createdAt"),
      field<&T::expires_at>("expiresAt"),
      field<&T::status>("status"),
  });
};

template <>
struct Describe<domain::JoinRequest> {
  using T = domain::JoinRequest;
  static constexpr std::string_view name = "JoinRequest";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::email>("email"),
      field<&T::user_id>("userId"),
      field<&T::requested_by>("requestedBy"),
      field<&T::requested_by_name>("requestedByName"),
      field<&T::created_at>("createdAt"),
      field<&T::status>("status"),
      field<&T::token_short>("tokenShort"),
  });
};

// The stored token stays out of every answer: only its short prefix goes.
template <>
struct Describe<domain::MailReply> {
  using T = domain::MailReply;
  static constexpr std::string_view name = "MailReply";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::token_short>("tokenShort"),
      field<&T::kind>("kind"),
      field<&T::from_email>("fromEmail"),
      field<&T::subject>("subject"),
      field<&T::body>("body"),
      field<&T::received_at>("receivedAt"),
      field<&T::action>("action"),
  });
};

template <>
struct Describe<domain::ShareEvent> {
  using T = domain::ShareEvent;
  static constexpr std::string_view name = "ShareEvent";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::share_id>("shareId"),
      field<&T::action>("action"),
      field<&T::actor_id>("actorId"),
      field<&T::at>("at"),
      field<&T::note>("note"),
  });
};

template <>
struct Describe<domain::BookingLink> {
  using T = domain::BookingLink;
  static constexpr std::string_view name = "BookingLink";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::token>("token"),
      field<&T::title>("title"),
      field<&T::duration_min>("durationMin"),
      field<&T::days_ahead>("daysAhead"),
      field<&T::created_by>("createdBy"),
      field<&T::created_at>("createdAt"),
      field<&T::revoked_at>("revokedAt"),
  });
};

template <>
struct Describe<domain::TaskSession> {
  using T = domain::TaskSession;
  static constexpr std::string_view name = "TaskSession";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::task_id>("taskId"),
      field<&T::author_kind>("authorKind"),
      field<&T::author_name>("authorName"),
      field<&T::body>("body"),
      field<&T::created_at>("createdAt"),
  });
};

template <>
struct Describe<domain::AgentToken> {
  using T = domain::AgentToken;
  static constexpr std::string_view name = "AgentToken";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::member_id>("memberId"),
      field<&T::user_id>("userId"),
      field<&T::label>("label"),
      field<&T::scopes>("scopes"),
      field<&T::created_at>("createdAt"),
      field<&T::last_used_at>("lastUsedAt"),
      field<&T::revoked>("revoked"),
  });
};

template <>
struct Describe<domain::AgentInvite> {
  using T = domain::AgentInvite;
  static constexpr std::string_view name = "AgentInvite";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::label>("label"),
      field<&T::expires_at>("expiresAt"),
      field<&T::used_at>("usedAt"),
      field<&T::alive>("alive"),
  });
};

template <>
struct Describe<domain::Interval> {
  using T = domain::Interval;
  static constexpr std::string_view name = "Interval";
  static constexpr auto fields = std::to_array({
      field<&T::start>("start"),
      field<&T::end>("end"),
  });
};

}  // namespace tamrisk::json

namespace tamrisk::json_forms {

json::Value ser_user(const domain::User& user);
json::Value ser_invite(const domain::Invite& invite);
json::Value ser_task_invite(const domain::TaskInvite& invite);
json::Value ser_join_request(const domain::JoinRequest& request);
json::Value ser_mail_reply(const domain::MailReply& reply);
json::Value ser_booking_link(const domain::BookingLink& link);
json::Value ser_task_session(const domain::TaskSession& message);
json::Value ser_interval(const domain::Interval& span);
// Task and Member in the value form (agent API, agent-token list, sync pack).
json::Value ser_task(const domain::Task& task);
json::Value ser_member(const domain::Member& member);

// A list of records in the value form, in the order given.
template <class T>
json::Value ser_list(const std::vector<T>& records) {
  return json::to_value(records);
}

// All eight agent scope names, always in their fixed order.
json::Value agent_scope_list();

}  // namespace tamrisk::json_forms
