// Request bodies of sign-in, accounts, roles, invites, members, task
// invitations, share links, stored secrets and the open-link request.
//
// Form only: any text in a text field (role, kind, deliver and scope words
// are compared by the handlers). No field has a default: an optional field
// missing or null is absent, and the array form needs one element per field
// (TaskInviteBody alone accepts a short array). Passwords, codes and secret
// values travel in these records in clear; nothing here logs them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace tamrisk::api {

// Gives each account and sharing request a plain record that json::decode fills from the request
// text. Every struct is paired with a Describe specialization further down, whose rows say which
// JSON key fills which member. A row without an Input mode is required, Input::Optional lets the
// key be missing, and Input::Defaulted also lets the array form stop early. A new member therefore
// needs an edit in both places: the compiler accepts a member that has no row, and decoding would
// then leave it untouched.
struct LoginBody {
  std::string email;
  std::string password;
  bool operator==(const LoginBody&) const = default;
};

struct BootstrapBody {
  std::string email;
  std::string display_name;
  std::string password;
  bool operator==(const BootstrapBody&) const = default;
};

// An account request like BootstrapBody, but with a code in front of the same three fields. All
// four are required, so a missing code is refused by the reader before a handler sees the request.
struct AcceptBody {
  std::string code;
  std::string email;
  std::string display_name;
  std::string password;
  bool operator==(const AcceptBody&) const = default;
};

struct RecoverBody {
  std::string email;
  std::string code;
  std::string new_password;
  bool operator==(const RecoverBody&) const = default;
};

// Carries the password alone. RecoverBody is the one that brings a code back, together with the
// new password.
struct RecoveryCodeBody {
  std::string password;
  bool operator==(const RecoveryCodeBody&) const = default;
};

struct RoleBody {
  std::string role;
  bool operator==(const RoleBody&) const = default;
};

// Both fields may be missing, so {} reads as an invite with neither. An empty text is not the same
// as a missing one: "" gives a present, empty optional, and operator== tells the two apart.
struct InviteBody {
  std::optional<std::string> email;
  std::optional<std::string> note;
  bool operator==(const InviteBody&) const = default;
};

struct NewMember {
  std::string display_name;
  std::optional<std::string> kind;  // plain text: exactly "agent" makes an agent
  std::optional<std::string> color;
  bool operator==(const NewMember&) const = default;
};

// An absent member means the request did not mention that field. Since null also reads as absent,
// a client cannot use null to ask for a field to be cleared.
struct MemberPatch {
  std::optional<std::string> display_name;
  std::optional<std::string> color;
  // Three states: absent, true and false. A plain bool would turn a patch that leaves out
  // "visible" into one that says false.
  std::optional<bool> visible;
  bool operator==(const MemberPatch&) const = default;
};

struct AddTamriskerBody {
  std::string email;
  bool operator==(const AddTamriskerBody&) const = default;
};

// The form accepts neither, one or both of email and member_id, since no row is required. Code
// that uses this record has to decide which combinations make sense.
struct TaskInviteBody {
  std::optional<std::string> email;
  std::optional<std::string> member_id;
  std::optional<std::string> deliver;  // exactly "internal": no mail
  bool operator==(const TaskInviteBody&) const = default;
};

struct ShareInput {
  std::string scope;
  std::optional<std::string> task_id;
  // Signed and unchecked here, so 0 and negative numbers decode as well as positive ones.
  std::optional<int64_t> days;
  bool operator==(const ShareInput&) const = default;
};

struct SecretBody {
  std::string value;
  bool operator==(const SecretBody&) const = default;
};

struct OpenUrlBody {
  std::string url;
  bool operator==(const OpenUrlBody&) const = default;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

// std::to_array deduces a single element type from its list, so field<>() has to return the same
// type for each member, whether that member is a text, a number or an optional.
template <>
struct Describe<api::LoginBody> {
  using T = api::LoginBody;
  static constexpr std::string_view name = "LoginBody";
  // Row order is part of the format, because the array form carries no key names. Both members are
  // texts, so swapping these rows would still decode ["a", "b"] but put the password into email.
  static constexpr auto fields = std::to_array({field<&T::email>("email"), field<&T::password>("password")});
};

template <>
struct Describe<api::BootstrapBody> {
  using T = api::BootstrapBody;
  static constexpr std::string_view name = "BootstrapBody";
  static constexpr auto fields = std::to_array({
      field<&T::email>("email"),
      field<&T::display_name>("displayName"),
      field<&T::password>("password"),
  });
};

template <>
struct Describe<api::AcceptBody> {
  using T = api::AcceptBody;
  static constexpr std::string_view name = "AcceptBody";
  // The code comes first here and second in RecoverBody, so an array written for one does not fit
  // the other.
  static constexpr auto fields = std::to_array({
      field<&T::code>("code"),
      field<&T::email>("email"),
      field<&T::display_name>("displayName"),
      field<&T::password>("password"),
  });
};

template <>
struct Describe<api::RecoverBody> {
  using T = api::RecoverBody;
  static constexpr std::string_view name = "RecoverBody";
  static constexpr auto fields = std::to_array({
      field<&T::email>("email"),
      field<&T::code>("code"),
      field<&T::new_password>("newPassword"),
  });
};

template <>
struct Describe<api::RecoveryCodeBody> {
  static constexpr std::string_view name = "RecoveryCodeBody";
  static constexpr auto fields = std::to_array({field<&api::RecoveryCodeBody::password>("password")});
};

template <>
struct Describe<api::RoleBody> {
  static constexpr std::string_view name = "RoleBody";
  static constexpr auto fields = std::to_array({field<&api::RoleBody::role>("role")});
};

template <>
struct Describe<api::InviteBody> {
  using T = api::InviteBody;
  static constexpr std::string_view name = "InviteBody";
  // Optional rows still need their place in an array: [null, null] reads with both absent, while
  // [] is refused.
  static constexpr auto fields = std::to_array({
      field<&T::email>("email", Input::Optional),
      field<&T::note>("note", Input::Optional),
  });
};

template <>
struct Describe<api::NewMember> {
  using T = api::NewMember;
  static constexpr std::string_view name = "NewMember";
  static constexpr auto fields = std::to_array({
      field<&T::display_name>("displayName"),
      field<&T::kind>("kind", Input::Optional),
      field<&T::color>("color", Input::Optional),
  });
};

template <>
struct Describe<api::MemberPatch> {
  using T = api::MemberPatch;
  static constexpr std::string_view name = "MemberPatch";
  static constexpr auto fields = std::to_array({
      field<&T::display_name>("displayName", Input::Optional),
      field<&T::color>("color", Input::Optional),
      field<&T::visible>("visible", Input::Optional),
  });
};

template <>
struct Describe<api::AddTamriskerBody> {
  static constexpr std::string_view name = "AddTamriskerBody";
  static constexpr auto fields = std::to_array({field<&api::AddTamriskerBody::email>("email")});
};

template <>
struct Describe<api::TaskInviteBody> {
  using T = api::TaskInviteBody;
  static constexpr std::string_view name = "TaskInviteBody";
  // Defaulted rather than Optional is what permits the short array: ["a"] sets email and leaves
  // member_id and deliver absent, and [] leaves out all three.
  static constexpr auto fields = std::to_array({
      field<&T::email>("email", Input::Defaulted),
      field<&T::member_id>("memberId", Input::Defaulted),
      field<&T::deliver>("deliver", Input::Defaulted),
  });
};

template <>
struct Describe<api::ShareInput> {
  using T = api::ShareInput;
  static constexpr std::string_view name = "ShareInput";
  // An array needs all three elements even when only the scope matters, as in ["x", null, null].
  static constexpr auto fields = std::to_array({
      field<&T::scope>("scope"),
      field<&T::task_id>("taskId", Input::Optional),
      field<&T::days>("days", Input::Optional),
  });
};

template <>
struct Describe<api::SecretBody> {
  static constexpr std::string_view name = "SecretBody";
  static constexpr auto fields = std::to_array({field<&api::SecretBody::value>("value")});
};

template <>
struct Describe<api::OpenUrlBody> {
  static constexpr std::string_view name = "OpenUrlBody";
  static constexpr auto fields = std::to_array({field<&api::OpenUrlBody::url>("url")});
};

}  // namespace tamrisk::json
