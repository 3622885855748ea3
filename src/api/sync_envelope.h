// The relay's wire as this installation speaks it: the signed envelope a
// push sends (SyncEnvelope) and the listing a pull fetches, whose "packs"
// array holds one relay entry (RelayEntry) per device.
//
// After "packs" a relay may answer "cursor", a JSON integer: where its next
// listing takes up, in the relay's own receipt stamps.
//
// A listing runs to tens of MiB, almost all of it hex: it is read in one
// pass over the received text, which it takes over, and nothing of it is
// copied. The hex of each entry, and the blob inside its envelope, are
// handed out as writable views into that text, so that they can be decoded
// where they lie (domain::from_hex_into) and the sealed pack opened there
// too. Views live as long as the RelayListing (or the envelope's bytes).
//
// Both readers accept exactly what json::parse accepts and refuse the rest
// with its errors; they only pick their members out as they go. Where a key
// appears twice, its last value counts, as in a parsed object.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/sync.h"
#include "json/reader.h"

namespace tamrisk::sync_envelope {

// The envelope's compact text, keys in byte order: {"blob": hex of the
// sealed pack, "deviceId", "pubkey", "sig": hex of the signature, "v": 2},
// written over `room` (memory written before, for a pack of megabytes).
std::string write(const domain::DeviceIdentity& device, std::string_view sealed,
                  std::string_view signature, std::string room = {});

// Texts whose JSON string had escapes are decoded into storage of their own;
// the rest are views into the document.
class KeptTexts {
 public:
  std::span<char> keep(std::string_view decoded);

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
};

// One entry of a listing. A member that is missing, or not a JSON string,
// is none; an entry that is not an object has neither.
struct RelayEntry {
  std::optional<std::span<char>> hex;
  std::optional<std::string_view> device_id;
  // hex holds the entry's bytes already: they were decoded as the listing
  // arrived (ListingReceiver).
  bool decoded = false;
};

// Move-only: the entries view the text it holds.
class RelayListing {
 public:
  // Reads the relay's answer: "packs" when it is an array (else no entries).
  static std::expected<RelayListing, json::ReadError> read(std::string text);

  // Each entry's hex may be decoded where it lies, once.
  const std::vector<RelayEntry>& entries() const { return entries_; }
  // "cursor" when it is a JSON integer of 0 or more.
  std::optional<int64_t> cursor() const { return cursor_; }

 private:
  friend class ListingReceiver;
  std::unique_ptr<std::string> text_;
  KeptTexts kept_;
  std::vector<RelayEntry> entries_;
  std::optional<int64_t> cursor_;
};

// A listing read as it arrives, piece by piece, with the outcome of
// RelayListing::read on the whole text. The form the relay writes,
//   {"packs":[{"deviceId":"<letters, digits, - or _>","hex":"<digits>"},...]}
// or the same with ,"cursor":<digits> before its last brace, has each
// entry's hex decoded as its digits come, so the listing (twice
// the size of its packs) is never held as text and its entries come out
// decoded. At the first byte of any other form the text received so far is
// put back together, and the rest is kept as it comes for read().
class ListingReceiver {
 public:
  // Room for a listing of `length` bytes, a hint.
  void expect(uint64_t length);
  void take(std::string_view piece);
  std::expected<RelayListing, json::ReadError> finish() &&;

 private:
  enum class State { Literal, EntryOrEnd, Name, Hex, CommaOrEnd, AfterPacks, Cursor, End, Text };
  // An entry of the form, as far as it has come.
  struct Entry {
    std::string device;
    size_t hex_at = std::string::npos;  // in skeleton_, where its digits were
    size_t from = 0;                    // its bytes in decoded_
  };
  void expect_literal(std::string_view literal, State then);
  void take_hex(std::string_view digits);
  // The text so far, then `rest`, kept for read() from now on.
  void fall_back(std::string_view rest);

  State state_ = State::Literal;
  std::string_view literal_ = R"({"packs":[)";
  size_t matched_ = 0;
  State after_literal_ = State::EntryOrEnd;
  // Every byte of the form but the hex digits, and the entries' bytes.
  std::string skeleton_;
  std::string decoded_;
  std::vector<Entry> entries_;
  char pending_digit_ = 0;  // the first digit of a byte whose second is to come
  std::string cursor_digits_;
  std::string text_;        // the text, once the form was left
};

// What the pull looks at in an envelope. Texts that are missing or not
// JSON strings read as empty.
struct Envelope {
  bool is_object = false;
  std::optional<int64_t> version;  // "v" when it is a JSON integer
  std::string_view device_id;
  std::string_view pubkey;
  std::span<char> blob_hex;
  std::string_view sig_hex;
  KeptTexts kept;
};

// Reads an entry's decoded bytes; the error when they are not JSON. The
// bytes are only read: a relay checks a body this way and stores it as
// it came.
std::expected<Envelope, json::ReadError> read(std::span<char> bytes);

// Why an envelope is not its device's own, in the order of the checks; the
// relay refuses such a PUT, and a pull passes over such an entry.
enum class Distrust { None, NotSignedForm, NotItsKeysDevice, NotThatDevice, BadSignature };

// Whether the envelope is of the signed form ("v" the integer 2), its
// device id derived from its public key and equal to `device` (the relay
// entry's own device id, or the device of a PUT's path; none when there is
// no text there), and its signature good over `blob`, the decoded sealed
// bytes.
Distrust distrust(std::optional<std::string_view> device, const Envelope& envelope,
                  std::string_view blob, std::string_view signature);
// The checks before the signature's, which need no decoded bytes.
Distrust distrust_of_names(std::optional<std::string_view> device, const Envelope& envelope);

}  // namespace tamrisk::sync_envelope
