/*
 * Seals sync packs with a group key and opens them again, both as copies and inside the caller's
 * own buffer. A sealed pack is a 24-byte nonce, then the encrypted bytes, then a 16-byte tag. The
 * tests cover the round trip, the refusal of changed packs, and the order in which length, key
 * text and tag are checked. The key comes as 64 hex digits and is decoded to 32 bytes on the way
 * in.
 */
#include "store/pack.h"

#include <gtest/gtest.h>

#include "domain/tokens.h"
#include "store/sync.h"

namespace tamrisk::sync {
namespace {

const std::string kKey = std::string(64, 'a');
// Differs from kKey in the last digit alone, so just one bit of the last byte is another.
const std::string kOtherKey = std::string(63, 'a') + "b";

TEST(Pack, SealsWithFreshNonceAndOpensToTheSameBytes) {
  std::string clear = R"({"format":"tamrisk-sync","tasks":[]})";
  auto a = encrypt_pack(kKey, clear);
  auto b = encrypt_pack(kKey, clear);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), clear.size() + 40);
  // Equal text under the same key must not give equal packs, which only a new nonce each time
  // brings about.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(decrypt_pack(kKey, *a).value(), clear);
  EXPECT_EQ(decrypt_pack(kKey, *b).value(), clear);
  // Either case of the key text is the same key.
  std::string upper = kKey;
  for (char& c : upper) c = 'A';
  EXPECT_EQ(decrypt_pack(upper, *a).value(), clear);
}

TEST(Pack, SealsWhereItLies) {
  const std::string clear = R"({"format":"tamrisk-sync","tasks":[]})";
  // The caller leaves room for the nonce in front of the clear text. The filler is overwritten,
  // and the tag is appended, so the string grows by 16.
  std::string room = std::string(kPackNonceBytes, 'x') + clear;
  ASSERT_TRUE(seal_pack_in_place(kKey, room));
  EXPECT_EQ(room.size(), clear.size() + 40);
  EXPECT_EQ(room.find(clear), std::string::npos);
  EXPECT_EQ(decrypt_pack(kKey, room).value(), clear);
  // One byte less than the nonce needs, so there is no place to seal into.
  std::string short_room(kPackNonceBytes - 1, 'x');
  EXPECT_EQ(seal_pack_in_place(kKey, short_room).error().full_text(), "加密失败：aead::Error");
}

TEST(Pack, EmptyPackSealsTo40Bytes) {
  auto sealed = encrypt_pack(kKey, "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 40u);
  EXPECT_EQ(decrypt_pack(kKey, *sealed).value(), "");
}

TEST(Pack, WrongKeyOrAnyChangedByteIsRefused) {
  std::string sealed = encrypt_pack(kKey, "hello pack").value();
  const std::string refused = "解密失败（组密钥不一致？）：aead::Error";
  EXPECT_EQ(decrypt_pack(kOtherKey, sealed).error().full_text(), refused);
  // First and last byte of the nonce, first and last encrypted byte, and last byte of the tag. For
  // the 10 bytes here the pack has 50, and 50 - 17 = 33 is the last encrypted one.
  for (size_t i : {size_t{0}, size_t{23}, size_t{24}, sealed.size() - 17, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    auto opened = decrypt_pack(kKey, changed);
    ASSERT_FALSE(opened) << i;
    EXPECT_EQ(opened.error().full_text(), refused) << i;
  }
}

TEST(Pack, OpensWhereItLies) {
  // Large enough for every block size the cipher's code paths take.
  std::string clear;
  for (int i = 0; clear.size() < (1u << 20) + 7; ++i) clear += "task " + std::to_string(i) + ";";
  const std::string sealed = encrypt_pack(kKey, clear).value();
  std::string room = sealed;
  auto opened = open_pack_in_place(kKey, room);
  ASSERT_TRUE(opened) << opened.error().full_text();
  // The answer is a view into room, just behind the nonce, so it is good only while room lives and
  // stays unchanged.
  EXPECT_EQ(opened->data(), room.data() + 24);
  EXPECT_EQ(*opened, clear);
  // A failed check gives no clear byte, in the answer or in the room.
  room = sealed;
  room.back() = static_cast<char>(room.back() ^ 0x01);
  ASSERT_FALSE(open_pack_in_place(kKey, room));
  EXPECT_EQ(room.find(clear.substr(0, 32)), std::string::npos);
}

TEST(Pack, LengthRules) {
  // 24 bytes or fewer: too short, before the key is even looked at.
  for (size_t n : {0, 1, 24})
    EXPECT_EQ(decrypt_pack("not hex", std::string(n, 'x')).error().full_text(), "密文太短") << n;
  // 25 to 39 bytes cannot hold a tag.
  for (size_t n : {25, 39})
    EXPECT_EQ(decrypt_pack(kKey, std::string(n, 'x')).error().full_text(),
              "解密失败（组密钥不一致？）：aead::Error")
        << n;
}

TEST(Pack, MalformedKeyTextsFailBothWays) {
  // 62 and 66 digits decode well, but to 31 and 33 bytes. With 63 digits the odd count is reported
  // before the length, and positions in the message count from 0.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(62, 'a'), "组密钥长度不对"},
      {std::string(66, 'a'), "组密钥长度不对"},
      {std::string(63, 'a'), "Odd number of digits"},
      {std::string(63, 'a') + "g", "Invalid character 'g' at position 63"},
  };
  // Long enough to get past the length check, so that opening reaches the key as well.
  std::string sealed(64, 'x');
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(encrypt_pack(key, "x").error().full_text(), want) << key;
    EXPECT_EQ(decrypt_pack(key, sealed).error().full_text(), want) << key;
  }
}

TEST(GroupKey, DecodesEitherCaseToThe32Bytes) {
  std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  auto a = group_key_bytes(lower);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(*a, group_key_bytes(upper).value());
  // Byte 10 is made of digits 20 and 21, "aa". The cast is needed where char is signed, as the
  // byte would compare as negative.
  EXPECT_EQ(static_cast<unsigned char>((*a)[10]), 0xAA);
}

TEST(GroupKey, RandomHexIsLowerCaseOfTwiceTheLength) {
  // The argument counts bytes, and each gives two digits.
  std::string a = domain::random_hex(8), b = domain::random_hex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(domain::random_hex(32).size(), 64u);
}

}  // namespace
}  // namespace tamrisk::sync
