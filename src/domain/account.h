// User: one account of the workspace as the store answers it. The password
// hash and the recovery hash never leave the store in this record.
//
// `role` is the stored word ("owner", "editor" or "viewer"); the store does
// not narrow it to an enum because the column carries no check and callers
// compare the words they admit.
#pragma once

#include <string>

namespace tamrisk::domain {

struct User {
  std::string id;
  std::string email;
  std::string display_name;
  bool is_owner = false;
  std::string role;

  bool operator==(const User&) const = default;
};

}  // namespace tamrisk::domain
