// Password hashing, digests and recovery codes: the parts of the account store
// that need no database.
#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "store/agent.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/blob.h"

namespace tamrisk {
namespace {

// A PHC string made by libargon2 itself, as another program would make it.
std::string foreign_phc(argon2_type type, uint32_t t, uint32_t m, uint32_t p, size_t salt_len,
                        size_t hash_len, const std::string& password, uint32_t version) {
  // A fixed salt is enough here, since only the encoded form and its costs matter to the tests.
  std::string salt(salt_len, 's');
  std::string out(hash_len, '\0');
  std::string encoded(argon2_encodedlen(t, m, p, salt_len, hash_len, type) + 8, '\0');
  int rc = argon2_hash(t, m, p, password.data(), password.size(), salt.data(), salt.size(),
                       out.data(), out.size(), encoded.data(), encoded.size(), type, version);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
  // libargon2 writes a C string into the larger buffer. Without the cut, the zero bytes after it
  // would remain part of the std::string.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

// Pins the parameters of new hashes: 19456 KiB of memory, two passes and one lane. Changing the
// costs means changing this pattern, while older hashes still verify because they carry their own.
TEST(PasswordHash, NewHashIsArgon2idWithTheFixedCosts) {
  auto hash = auth::hash_password("correct horse");
  ASSERT_TRUE(hash) << hash.error().full_text();
  // 16-byte salt and 32-byte output in unpadded Base64: 22 and 43 characters.
  std::regex shape(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(*hash, shape)) << *hash;
  EXPECT_TRUE(auth::verify_password("correct horse", *hash));
  // Passwords are not trimmed, so a trailing blank makes a different password.
  EXPECT_FALSE(auth::verify_password("correct horse ", *hash));
  EXPECT_FALSE(auth::verify_password("", *hash));
}

TEST(PasswordHash, SamePasswordGetsAFreshSaltEachTime) {
  auto first = auth::hash_password(" pad ");
  auto second = auth::hash_password(" pad ");
  ASSERT_TRUE(first && second);
  // Equal passwords must not show as equal in the store. Both strings still verify, because each
  // carries its salt.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(auth::verify_password(" pad ", *first));
  EXPECT_TRUE(auth::verify_password(" pad ", *second));
  EXPECT_FALSE(auth::verify_password("pad", *first));
}

// Verification has to take variant, version, costs and lengths from the stored string instead of
// assuming those of hash_password(). The rows vary all of them.
TEST(PasswordHash, VerifiesPhcStringsMadeElsewhereWithOtherCosts) {
  struct Case {
    const char* name;
    argon2_type type;
    // Passes, memory in KiB and lanes, in the order argon2_hash() takes them. Argon2 needs at
    // least 8 KiB per lane, so four lanes need 32 or more.
    uint32_t t, m, p;
    size_t salt_len, hash_len;
    uint32_t version;
  };
  const Case cases[] = {
      {"argon2d", Argon2_d, 1, 64, 1, 8, 16, ARGON2_VERSION_13},
      {"argon2i", Argon2_i, 3, 256, 2, 16, 24, ARGON2_VERSION_13},
      {"argon2id", Argon2_id, 1, 128, 4, 32, 64, ARGON2_VERSION_13},
      {"argon2i v=16", Argon2_i, 2, 64, 1, 12, 32, ARGON2_VERSION_10},
  };
  for (const Case& c : cases) {
    // The password has non-ASCII characters, so its UTF-8 bytes must reach the hash unchanged.
    std::string phc = foreign_phc(c.type, c.t, c.m, c.p, c.salt_len, c.hash_len, "密码 ok", c.version);
    EXPECT_TRUE(auth::verify_password("密码 ok", phc)) << c.name << " " << phc;
    EXPECT_FALSE(auth::verify_password("密码 no", phc)) << c.name;
  }
}

TEST(PasswordHash, AnythingButAMatchingPhcStringIsNoMatch) {
  std::string good = *auth::hash_password("pw");
  std::string tampered = good;
  // Picks a character that differs from the present one, whatever the random hash ended in.
  tampered.back() = tampered.back() == 'A' ? 'B' : 'A';
  std::string other_variant = good;
  // Replaces the nine characters of "$argon2id". The variant is an input to the Argon2
  // computation, so the same bytes under another name cannot match.
  other_variant.replace(0, 9, "$argon2i");  // right bytes, wrong algorithm name
  // Damaged, foreign and empty values must all give a plain false. The last one is a good hash
  // followed by a zero byte and more text, which a check that stops at the first zero byte would
  // accept.
  const std::string stored[] = {
      "",                         // agent accounts
      "plain text",
      "$argon2id$",
      "$argon2id$v=19$m=19456,t=2,p=1$$",
      "$scrypt$ln=16,r=8,p=1$c2FsdA$aGFzaA",
      "$argon2id$v=19$m=1,t=2,p=1$c29tZXNhbHQ$aGFzaGhhc2hoYXNo",  // memory below minimum
      tampered,
      other_variant,
      good.substr(0, good.size() - 5),
      std::string(good) + std::string(1, '\0') + "x",
  };
  for (const std::string& s : stored) EXPECT_FALSE(auth::verify_password("pw", s)) << s;
}

TEST(Digest, EqualityNeedsSameLengthAndBytes) {
  EXPECT_TRUE(auth::digests_equal("abcd", "abcd"));
  EXPECT_FALSE(auth::digests_equal("abcd", "abce"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(auth::digests_equal("abcd", "abc"));
  EXPECT_FALSE(auth::digests_equal("", "a"));
}

TEST(RecoveryCode, HasFiveGroupsOfFourUpperHexDigits) {
  std::regex shape("[0-9A-F]{4}(-[0-9A-F]{4}){4}");
  std::string first = auth::generate_recovery_code();
  for (int i = 0; i < 50; ++i) {
    std::string code = auth::generate_recovery_code();
    // Five groups of four digits and four hyphens: 20 + 4.
    ASSERT_EQ(code.size(), 24u);
    EXPECT_TRUE(std::regex_match(code, shape)) << code;
    if (i > 0) {
      EXPECT_NE(code, first);
    }
  }
}

// A code may be typed in lower case, without hyphens or with blanks in their place. Hashing first
// reduces it to its bare upper-case digits, so each spelling gives the same digest.
TEST(RecoveryCode, HashIgnoresCaseAndSeparatorsButNotDigits) {
  std::string code = auth::generate_recovery_code();
  std::string stored = auth::hash_recovery_code(code);
  std::string typed;
  for (char c : code)
    if (c != '-') typed.push_back(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  EXPECT_EQ(stored, auth::hash_recovery_code(typed));
  std::string spaced = code;
  for (char& c : spaced)
    if (c == '-') c = ' ';
  EXPECT_EQ(stored, auth::hash_recovery_code(" " + spaced + "\n"));
  EXPECT_EQ(stored, auth::hash_recovery_code("—" + code + "。"));  // non-ASCII dropped
  std::string changed = code;
  // Swaps the first digit for one that is certain to differ: 0 becomes 1, anything else becomes 0.
  changed[0] = changed[0] == '0' ? '1' : '0';
  EXPECT_NE(stored, auth::hash_recovery_code(changed));
  std::string bare;
  for (char c : code)
    if (c != '-') bare.push_back(c);
  // Fixes the exact input of the digest. Changing this normal form would make the digests already
  // stored useless.
  EXPECT_EQ(stored, files::sha256_hex(bare));  // the 20 upper-case digits

  EXPECT_TRUE(auth::recovery_code_matches(stored, typed));
  EXPECT_FALSE(auth::recovery_code_matches(stored, changed));
  // An empty stored digest matches nothing, not even a well-formed code.
  EXPECT_FALSE(auth::recovery_code_matches("", code));
}

TEST(Scopes, FilterTrimsKeepsKnownWordsInOrderWithRepeats) {
  EXPECT_EQ(agent::filter_scopes({" read ", "READ", "tasks:write", "read"}),
            (std::vector<std::string>{"read", "tasks:write", "read"}));
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks and newlines. Case is not
  // adjusted, so "Read" is dropped.
  EXPECT_EQ(agent::filter_scopes({"\u3000docs:write\n", "Read", "admin", ""}),
            (std::vector<std::string>{"docs:write"}));
  EXPECT_TRUE(agent::filter_scopes({"admin"}).empty());
  // Ties the check to the shared scope list: a word added there must be accepted here.
  for (std::string_view word : domain::AGENT_SCOPES) EXPECT_TRUE(agent::is_known_scope(word));
  EXPECT_FALSE(agent::is_known_scope("tasks:Write"));
}

// Splitting neither trims nor filters, so cleaning has to happen before scopes are joined and
// stored.
TEST(Scopes, StoredFormSplitsAtEveryComma) {
  EXPECT_EQ(agent::join_scopes({"read", "tasks:write", "read"}), "read,tasks:write,read");
  EXPECT_EQ(agent::split_scopes("read,tasks:write"),
            (std::vector<std::string>{"read", "tasks:write"}));
  EXPECT_EQ(agent::split_scopes("read,"), (std::vector<std::string>{"read", ""}));
  // Empty text gives one empty scope, not an empty list, so the size of the result does not tell
  // whether a scope was stored.
  EXPECT_EQ(agent::split_scopes(""), (std::vector<std::string>{""}));
  EXPECT_EQ(agent::split_scopes(" read"), (std::vector<std::string>{" read"}));
}

}  // namespace
}  // namespace tamrisk
