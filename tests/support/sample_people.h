// Fixed people for tests: a member list with namesakes and deleted entries,
// and two accounts (an admin inviter and a plain invitee).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/member.h"
#include "store/auth.h"
#include "store/pool.h"

namespace tamrisk::testing {

inline domain::Member member(std::string id, std::string name, domain::MemberKind kind,
                             bool deleted) {
  return {std::move(id), std::move(name), kind, "#2383E2", true, deleted};
}

inline std::vector<domain::Member> sample_members() {
  using domain::MemberKind;
  return {
      member("m0", "Ann", MemberKind::Human, true),    // deleted namesake first
      member("m1", "Ann", MemberKind::Human, false),
      member("m2", "Ann", MemberKind::Agent, false),
      member("m3", "bot", MemberKind::Agent, false),
      member("m4", "old bot", MemberKind::Agent, true),
  };
}

struct People {
  std::string inviter, invitee;
};

// a@x ("Ann", admin) and b@x ("Bo"), both made at `now`.
inline People two_users(pool::PooledConn& conn, int64_t now) {
  auto a = auth::create_user(conn, "a@x", "Ann", "pw", true, now);
  auto b = auth::create_user(conn, "b@x", "Bo", "pw", false, now);
  if (!a || !b) throw std::runtime_error("users");
  return {a->id, b->id};
}

}  // namespace tamrisk::testing
