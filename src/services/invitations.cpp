#include "services/invitations.h"

#include "domain/ids.h"
#include "server/pages.h"
#include "store/auth.h"
#include "api/finders.h"
#include "store/members.h"
#include "store/sqlite.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::invitations {

store::Result<std::string> accept_task_invite(pool::PooledConn& conn,
                                              const domain::TaskInvite& invite,
                                              std::string_view member_name,
                                              std::optional<std::string_view> colour) {
  std::string member_id;
  if (colour) {
    std::optional<domain::Member> live =
        routes::find_live_member_named(TRY(members::list(conn)), member_name);
    if (live) {
      member_id = live->id;
    } else {
      domain::Member member;
      member.id = domain::new_id();
      member.display_name = std::string(member_name);
      member.kind = domain::MemberKind::Human;
      member.color = std::string(*colour);
      member.visible = true;
      TRY_STATUS(members::insert(conn, member));
      member_id = member.id;
    }
  } else {
    member_id = TRY(members::find_or_create_named(conn, member_name));
  }
  TRY_STATUS(tasks::add_participant(conn, invite.task_id, member_id));
  TRY(task_invite::decide(conn, invite.id, "accepted"));
  return member_id;
}

store::Result<std::string> agent_decision(pool::PooledConn& conn,
                                          const domain::TaskInvite& invite, bool accept,
                                          std::string_view member_id, std::string_view user_id) {
  const std::string wanted = accept ? "accepted" : "declined";
  auto transaction = TRY(sqlite::Transaction::begin(conn.conn()));
  const bool changed = TRY(task_invite::decide(conn, invite.id, wanted));
  std::string status = wanted;
  if (changed && accept) {
    TRY_STATUS(tasks::add_participant(conn, invite.task_id, member_id));
  } else if (!changed) {
    // A late or repeated answer changes nothing and reports where it stands.
    auto current = TRY(task_invite::find_for_user(conn, invite.id, user_id));
    status = current ? current->status : invite.status;
  }
  TRY_STATUS(transaction.commit());
  return status;
}

store::Result<std::string> invitee_name(pool::PooledConn& conn, std::string_view user_id,
                                        std::string_view email) {
  std::optional<domain::User> user = TRY(auth::user_by_id(conn, user_id));
  return user ? routes::take_third_string(*user) : std::string(email);
}

}  // namespace tamrisk::invitations
