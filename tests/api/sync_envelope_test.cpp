// The relay's wire: the listing a pull reads and the envelope inside each
// entry. Each reader is held against the generic reader: the same documents
// accepted with the same members picked out, the same refused with the same
// error.
#include <gtest/gtest.h>

#include "api/sync_envelope.h"
#include "domain/hex.h"
#include "json/reader.h"
#include "support/envelope_text.h"

namespace tamrisk {
namespace {

// Holds the readers of the relay's listing and of the envelope against json::parse: both sides
// must accept a text with the same members picked out, or refuse it with the same error.
// text_member and listing_by_tree take the expected members from the generic tree. ListingReceiver
// is in turn held against RelayListing::read, with opened making their entries comparable whether
// or not the hex is already decoded. A receiver gets its pieces through take, in order, and is
// then given up to finish, which returns the listing or the error.
std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.is_object() ? object.find(key) : nullptr;
  // A member of another type counts as absent, so `"hex":5` and no hex at all look the same to the
  // tests.
  if (!found || !found->is_string()) return std::nullopt;
  return found->as_string();
}

// Built from pointer and length, so a zero byte does not end the text, and the copy no longer
// depends on the span.
std::string text_of(std::span<char> bytes) { return {bytes.data(), bytes.size()}; }

// A listing as the generic value reads it: per entry of "packs", its hex and
// its device id (each missing when absent or not a text).
struct Seen {
  // Holds the hex digits when filled from a tree, but the decoded bytes or a bracketed reason when
  // filled by opened; the two kinds of row are not meant to be compared with each other.
  std::optional<std::string> hex;
  std::optional<std::string> device;
  // Compares both fields, and an absent text differs from an empty one.
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> listing_by_tree(const json::Value& listing) {
  std::vector<Seen> seen;
  const json::Value* packs = listing.is_object() ? listing.find("packs") : nullptr;
  // No array under packs means an empty listing, not a failure, as for `{"packs":"none"}`.
  if (!packs || !packs->is_array()) return seen;
  // Each element gives a row, even one that is no object. `[7,"text",null,...]` yields rows with
  // both fields unset, so the positions still match those of the reader.
  for (const json::Value& entry : packs->as_array())
    seen.push_back({text_member(entry, "hex"), text_member(entry, "deviceId")});
  return seen;
}

TEST(RelayListing, ReadsWhatTheGenericReaderReads) {
  // The table does not say which texts are valid or which of two repeated keys counts. json::parse
  // decides that for each row, so a new text can be added without an expected result.
  const std::vector<std::string> texts = {
      R"({"packs":[{"deviceId":"d1","hex":"00ff"},{"hex":"ab","deviceId":"d2","other":[1,{"x":null}]}]})",
      R"( { "packs" : [ ] , "since" : 5 } )",
      R"({"packs":[{"hex":"\u0030\u0030\/","deviceId":"d\"1"}]})",
      R"({"packs":[7,"text",null,[{"hex":"00"}],{"hex":5,"deviceId":false}]})",
      R"({"packs":[{"hex":"00","hex":"11"}],"packs":[{"hex":"22"}]})",
      R"({"packs":[{"hex":"00"}],"packs":{"hex":"22"}})",
      R"({"packs":"none"})",
      R"({"packs":[],"cursor":17})",
      R"({"cursor":-1,"packs":[]})",
      R"({"cursor":2.0,"packs":[]})",
      R"({"cursor":3,"cursor":"4","packs":[]})",
      R"({})",
      R"([{"packs":[{"hex":"00"}]}])",
      R"("packs")",
      R"({"packs":[{"hex":"00"}]} x)",
      R"({"packs":[{"hex":"00"}])",
      R"({"packs":[{"hex":"00",}]})",
      R"({"packs":[{"hex":"0)",
      R"({"packs":[{"hex":"00","n":1e400}]})",
      R"({"n":-1e999,"packs":[]})",
      R"({"packs":[{"hex":"\ud800"}]})",
      R"({"packs":[{"hex":"a)" "\x01" R"("}]})",
      std::string(200, '[') + std::string(200, ']'),
      R"({"packs":[)" + std::string(200, '[') + std::string(200, ']') + "]}",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = json::parse(text);
    auto listing = sync_envelope::RelayListing::read(text);
    // Must stop the test on a mismatch, because the code below takes error() or the entries from
    // both sides.
    ASSERT_EQ(listing.has_value(), tree.has_value());
    if (!tree) {
      EXPECT_EQ(listing.error().text(), tree.error().text());
      continue;
    }
    std::vector<Seen> seen;
    for (const sync_envelope::RelayEntry& entry : listing->entries()) {
      seen.push_back({entry.hex ? std::optional(text_of(*entry.hex)) : std::nullopt,
                      entry.device_id ? std::optional(std::string(*entry.device_id))
                                      : std::nullopt});
    }
    EXPECT_EQ(seen, listing_by_tree(*tree));
    const json::Value* cursor = tree->is_object() ? tree->find("cursor") : nullptr;
    std::optional<int64_t> expected;
    // A cursor counts only as an integer of zero or more. With -1 or a string the listing is still
    // accepted, just without a cursor.
    if (cursor && cursor->integer() && *cursor->integer() >= 0) expected = *cursor->integer();
    EXPECT_EQ(listing->cursor(), expected);
  }
}

TEST(RelayListing, EntriesAreDecodedWhereTheyLie) {
  // The second hex is written with an escape and stands for 6a, so the digits to decode are the
  // unescaped ones.
  auto listing = sync_envelope::RelayListing::read(R"({"packs":[{"hex":"6869"},{"hex":"\u0036a"}]})");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries().size(), 2u);
  for (const sync_envelope::RelayEntry& entry : listing->entries()) {
    std::span<char> hex = *entry.hex;
    // Source and target are the same memory. Two digits make one byte, so the result fits, and the
    // returned size tells how much of the span now holds bytes: 2 for 6869. The rest is left over
    // from the digits.
    auto size = domain::from_hex_into(std::string_view(hex.data(), hex.size()), hex.data());
    ASSERT_TRUE(size);
    EXPECT_EQ(text_of(hex.first(*size)), &entry == &listing->entries()[0] ? "hi" : "j");
  }
}

// What a pull takes from each entry of a listing: its device id, and its
// bytes or the reason its hex does not decode.
std::vector<Seen> opened(const sync_envelope::RelayListing& listing) {
  std::vector<Seen> seen;
  for (const sync_envelope::RelayEntry& entry : listing.entries()) {
    std::optional<std::string> bytes;
    if (entry.hex) {
      // When the flag is set, the span already holds bytes, and decoding it again would treat them
      // as digits.
      if (entry.decoded) {
        bytes = text_of(*entry.hex);
      } else {
        auto decoded = domain::from_hex(text_of(*entry.hex));
        // A failed decode becomes its reason in angle brackets, so two listings agree only if they
        // fail in the same way.
        bytes = decoded ? *decoded : "<" + decoded.error() + ">";
      }
    }
    seen.push_back({bytes, entry.device_id ? std::optional(std::string(*entry.device_id))
                                           : std::nullopt});
  }
  return seen;
}

// However the text is cut into pieces, the receiver's listing is read()'s:
// the relay's own form decoded as it comes, every other form read whole.
TEST(ListingReceiver, EndsAsReadEndsOnTheWholeText) {
  // 3000 bytes make 6000 hex digits, so the long packs are spread over many pieces even at 64
  // characters each.
  const std::string pack(3000, '\x5a');
  const std::string hex = domain::to_hex(pack);
  std::vector<std::string> texts = {
      R"({"packs":[]})",
      R"({"packs":[{"deviceId":"d1","hex":"00ff"}]})",
      R"({"packs":[{"deviceId":"dev-1_A","hex":")" + hex + R"("},{"deviceId":"d2","hex":""}]})",
      R"({"packs":[{"deviceId":"d1","hex":"00FF"}]})",
      R"({"packs":[{"deviceId":"d1","hex":"00f"}]})",
      R"({"packs":[{"deviceId":"d1","hex":"0x0f"}]})",
      R"({"packs":[{"deviceId":"d1","hex":"00ff","hex":"11"}]})",
      R"({"packs":[{"deviceId":"d1","hex":"00ff"}] })",
      R"({"packs":[{"deviceId":"d1","hex":"00ff"}]}x)",
      R"({"packs":[{"deviceId":"d\u0031","hex":"00ff"}]})",
      R"({"packs":[{"deviceId":"","hex":"00ff"}]})",
      R"({"packs":[{"deviceId":"d1","hex":"00ff"},]})",
      R"({"packs":[{"deviceId":"d1","hex":")" + hex.substr(0, 1001),
      R"({"packs":[{"deviceId":"d1","hex":")" + hex + R"(g"}]})",
      R"({"packs":[{"deviceId":"d1","hex":")" + hex + R"("},{"hex":"00"}]})",
      R"({"packs":[{"deviceId":"d1")",
      R"({"packs")",
      R"({"packs":[{"deviceId":"d1","hex":")" + hex + R"("}],"cursor":1700000000123})",
      R"({"packs":[],"cursor":0})",
      R"({"packs":[],"cursor":01})",
      R"({"packs":[],"cursor":-5})",
      R"({"packs":[],"cursor":1.5})",
      R"({"packs":[],"cursor":123456789012345678})",
      R"({"packs":[],"cursor":12345678901234567890})",
      R"({"packs":[],"cursor":"7"})",
      R"({"packs":[],"cursor":})",
      R"({"packs":[],"cursor":5 })",
      R"({"packs":[],"cursor":5,"cursor":6})",
      R"({"packs":[],"cursor":5,"packs":[{"deviceId":"d1","hex":"00"}]})",
      R"({"packs":[],"cursor)",
      R"({"packs":[],"cursor":7)",
  };
  // These texts stray from the relay's form or break off. The first one starts with an entry in
  // the usual key order and swaps the keys in the second, so the change of form comes after an
  // entry has gone by.
  for (const char* text : {
           R"({"packs":[{"deviceId":"d1","hex":"00ff"},{"hex":"ab","deviceId":"d2"}]})",
           R"( { "packs" : [ ] , "since" : 5 } )", R"({"packs":[7,"text",null]})", R"({})",
           R"({"packs":[{"hex":"00"}]} x)", R"({"packs":[{"hex":"0)", ""})
    texts.push_back(text);
  for (const std::string& text : texts) {
    auto whole = sync_envelope::RelayListing::read(text);
    // Size 1 puts a cut after each character, and an odd size such as 7 splits hex pairs. The last
    // size exceeds the text, so all of it comes in one piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, text.size() + 1}) {
      SCOPED_TRACE(text.substr(0, 120) + " in pieces of " + std::to_string(piece));
      sync_envelope::ListingReceiver receiver;
      // Announces the full length before the first piece. The tests below leave this call out, so
      // a receiver has to work without it.
      receiver.expect(text.size());
      // substr shortens the last piece: 20 characters in sevens arrive as 7, 7 and 6. An empty
      // text makes no call to take at all, and finish must still answer as read does.
      for (size_t at = 0; at < text.size(); at += piece) receiver.take(std::string_view(text).substr(at, piece));
      auto received = std::move(receiver).finish();
      ASSERT_EQ(received.has_value(), whole.has_value());
      if (!whole) {
        EXPECT_EQ(received.error().text(), whole.error().text());
        continue;
      }
      // Compared through opened because one side may hold decoded bytes where the other still
      // holds digits.
      EXPECT_EQ(opened(*received), opened(*whole));
      EXPECT_EQ(received->cursor(), whole->cursor());
    }
  }
}

// A hex text with a character that is no hex digit is not decoded, also
// when a piece of the answer ends right after that character, so that the
// digit it would pair with comes in the next piece.
TEST(ListingReceiver, NoHexDigitIsPairedAcrossPieces) {
  // In the first text a cut after Z leaves d for the next piece. In the third, the good hex of the
  // first entry must still come out right beside the bad one.
  for (const std::string text : {R"({"packs":[{"deviceId":"d1","hex":"abZd"}]})",
                                 R"({"packs":[{"deviceId":"d1","hex":"0Z"}]})",
                                 R"({"packs":[{"deviceId":"d1","hex":"6869"},{"deviceId":"d2","hex":"6a-b"}]})"}) {
    auto whole = sync_envelope::RelayListing::read(text);
    // All three texts are valid JSON, so the listing is accepted; the bad digit shows only when
    // the hex is decoded.
    ASSERT_TRUE(whole);
    // Both ends are included, so the first or the second piece may be empty.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(text + " cut at " + std::to_string(cut));
      sync_envelope::ListingReceiver receiver;
      receiver.take(std::string_view(text).substr(0, cut));
      receiver.take(std::string_view(text).substr(cut));
      auto received = std::move(receiver).finish();
      ASSERT_TRUE(received);
      EXPECT_EQ(opened(*received), opened(*whole));
    }
  }
}

TEST(ListingReceiver, TheRelaysFormComesOutDecoded) {
  sync_envelope::ListingReceiver receiver;
  receiver.take(R"({"packs":[{"deviceId":"d1","hex":"6869"},{"deviceId":"d2","hex":"6a"}]})");
  auto listing = std::move(receiver).finish();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries().size(), 2u);
  // Only this flag shows that the hex was decoded on arrival. The comparisons above would also
  // pass if each text were read whole at the end.
  EXPECT_TRUE(listing->entries()[0].decoded);
  EXPECT_EQ(text_of(*listing->entries()[0].hex), "hi");
  EXPECT_EQ(text_of(*listing->entries()[1].hex), "j");
  // A listing without a cursor gives no value, which differs from a cursor of 0.
  EXPECT_EQ(listing->cursor(), std::nullopt);

  sync_envelope::ListingReceiver with_cursor;
  with_cursor.take(R"({"packs":[{"deviceId":"d1","hex":"6869"}],"cursor":1700000000123})");
  auto cursored = std::move(with_cursor).finish();
  ASSERT_TRUE(cursored);
  ASSERT_EQ(cursored->entries().size(), 1u);
  EXPECT_TRUE(cursored->entries()[0].decoded) << "the cursor keeps the relay's form";
  EXPECT_EQ(cursored->cursor(), 1700000000123);
}

TEST(SyncEnvelope, ReadsWhatTheGenericReaderReads) {
  const std::vector<std::string> texts = {
      R"({"blob":"00ff","deviceId":"d","pubkey":"p","sig":"ab","v":2})",
      R"({"v":2,"sig":"ab","pubkey":"p","deviceId":"d","blob":"00ff","extra":{"a":[1,2]}})",
      R"({"blob":"\u0030\u0030","deviceId":"d\n","v":2.0})",
      R"({"v":"2"})",
      R"({"v":2,"v":1})",
      R"({"v":1,"v":2})",
      R"({"v":2,"v":null})",
      R"({"v":-2})",
      R"({"v":99999999999999999999})",
      R"({"v":2e0})",
      R"({"blob":7,"deviceId":["d"],"pubkey":null,"sig":{}})",
      R"([{"v":2}])",
      R"(2)",
      R"({"v":1e400})",
      R"({"v":2} {})",
      R"({"v":02})",
      R"({"blob":"00)",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto tree = json::parse(text);
    // The reader takes a string it may change and hands out a writable span for the blob, so it
    // gets its own copy, which has to live as long as the envelope is used.
    std::string bytes = text;
    auto envelope = sync_envelope::read(bytes);
    ASSERT_EQ(envelope.has_value(), tree.has_value());
    if (!tree) {
      EXPECT_EQ(envelope.error().text(), tree.error().text());
      continue;
    }
    // An array or a bare 2 is valid JSON and is not refused; this flag is how a caller learns that
    // it was no object.
    EXPECT_EQ(envelope->is_object, tree->is_object());
    // The envelope does not tell an absent text from an empty one: a missing deviceId and `["d"]`
    // both read as "".
    EXPECT_EQ(envelope->device_id, text_member(*tree, "deviceId").value_or(""));
    EXPECT_EQ(envelope->pubkey, text_member(*tree, "pubkey").value_or(""));
    EXPECT_EQ(text_of(envelope->blob_hex), text_member(*tree, "blob").value_or(""));
    EXPECT_EQ(envelope->sig_hex, text_member(*tree, "sig").value_or(""));
    const json::Value* v = tree->is_object() ? tree->find("v") : nullptr;
    // 2.0 and 2e0 are floats and do not count as version 2, hence the extra test beside integer().
    const bool two = v && v->integer() && !v->is_float() && *v->integer() == 2;
    // Only whether the version is 2 is compared; what the field holds for other input is left
    // open.
    EXPECT_EQ(envelope->version == 2, two);
  }
}

TEST(SyncEnvelope, WrittenAsTheWriterWritesItsValue) {
  domain::DeviceIdentity device;
  device.id = "0123456789abcdef";
  device.pubkey = std::string(64, 'e');
  // The length is given because the literal starts with a zero byte, which would otherwise end it
  // at once. The eight bytes become the digits 00 01 fe ff 70 61 63 6b.
  const std::string sealed = std::string("\x00\x01\xfe\xff", 4) + "pack";
  const std::string signature(64, '\x7f');
  const std::string text = sync_envelope::write(device, sealed, signature);
  EXPECT_EQ(text, testing::envelope_text(domain::to_hex(sealed), device.id, device.pubkey,
                                         domain::to_hex(signature)));
  std::string bytes = text;
  auto back = sync_envelope::read(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, 2);
  // The blob comes back as hex and has to be decoded to give the sealed bytes, including the
  // leading zero.
  EXPECT_EQ(domain::from_hex(text_of(back->blob_hex)).value(), sealed);
}

}  // namespace
}  // namespace tamrisk
