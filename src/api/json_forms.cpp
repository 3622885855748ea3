/*
 * Turns domain records into generic JSON values. Each ser_* relies on json::to_value and the
 * record's Describe table, so the keys of an answer are changed in that table and not here.
 */
#include "api/json_forms.h"

namespace tamrisk::json_forms {

json::Value ser_user(const domain::User& user) { return json::to_value(user); }
json::Value ser_invite(const domain::Invite& invite) { return json::to_value(invite); }
json::Value ser_task_invite(const domain::TaskInvite& invite) { return json::to_value(invite); }
json::Value ser_join_request(const domain::JoinRequest& request) { return json::to_value(request); }
json::Value ser_mail_reply(const domain::MailReply& reply) { return json::to_value(reply); }
json::Value ser_booking_link(const domain::BookingLink& link) { return json::to_value(link); }
json::Value ser_task_session(const domain::TaskSession& message) { return json::to_value(message); }
json::Value ser_interval(const domain::Interval& span) { return json::to_value(span); }
json::Value ser_task(const domain::Task& task) { return json::to_value(task); }
json::Value ser_member(const domain::Member& member) { return json::to_value(member); }

json::Value agent_scope_list() {
  json::Array scopes;
  // The order of domain::AGENT_SCOPES becomes the order of the answer, so reordering that table
  // changes what clients receive.
  for (std::string_view scope : domain::AGENT_SCOPES) scopes.emplace_back(scope);
  return json::Value(std::move(scopes));
}

}  // namespace tamrisk::json_forms
