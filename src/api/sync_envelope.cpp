/*
 * Writes and reads the signed envelope of a sync pack, reads the relay's listing of packs, and
 * judges whether an envelope belongs to the device it is listed under. A listing can be read whole
 * by RelayListing::read, or piece by piece by ListingReceiver, which decodes the hex as it arrives
 * and hands the rebuilt text to read() when the form is not the exact one it expects. The receiver
 * takes its pieces in order, and finish() comes last and consumes it. Envelopes are read first,
 * then checked with distrust.
 */
#include "api/sync_envelope.h"

#include <algorithm>

#include "domain/hex.h"
#include "json/writer.h"
#include "platform/large_pages.h"
#include "store/sync.h"

namespace tamrisk::sync_envelope {

namespace {

// One pass over a document the caller owns: string members come out as
// writable views into it.
class DocumentReader {
 public:
  // The reader and document_ cover the same characters: the reader yields read-only views, and
  // document_ turns them back into writable ones. The document and the KeptTexts must outlive this
  // object.
  DocumentReader(std::span<char> document, KeptTexts& kept)
      : document_(document), kept_(kept), reader_(std::string_view(document.data(), document.size())) {}

  json::Reader& reader() { return reader_; }

  // The string at the cursor, or none (the value read and dropped) when the
  // value is no string.
  bool read_text(std::optional<std::span<char>>& out) {
    if (reader_.peek_ws() != '"') {
      out.reset();
      return reader_.check_value();
    }
    std::string_view view;
    // scratch_ is reused by the next string with escapes, so a view into it must not be held past
    // this call.
    if (!reader_.read_string_view(view, scratch_)) return false;
    // Escapes were resolved into scratch: the text has no place in the
    // document to be decoded in.
    if (view.data() == scratch_.data()) {
      out = kept_.keep(view);
    } else {
      // The view's offset from the start of the document picks out the same characters as a
      // writable span.
      out = document_.subspan(static_cast<size_t>(view.data() - document_.data()), view.size());
    }
    return true;
  }

  // The document's one value, through `on_object` when it is an object;
  // only white space may follow it.
  template <class OnObject>
  std::expected<void, json::ReadError> read_document(OnObject&& on_object) {
    // A document that is some other valid JSON value is no error: it is checked and skipped, and
    // on_object never runs.
    const bool read = reader_.peek_ws() == '{' ? on_object() : reader_.check_value();
    if (!read) return std::unexpected(reader_.take_error());
    if (reader_.peek_ws() >= 0) {
      reader_.syntax_error("trailing characters");
      return std::unexpected(reader_.take_error());
    }
    return {};
  }

 private:
  std::span<char> document_;
  KeptTexts& kept_;
  json::Reader reader_;
  std::string scratch_;
};

// A missing text and an empty one look the same from here on.
std::string_view view_of(const std::optional<std::span<char>>& text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

}  // namespace

std::span<char> KeptTexts::keep(std::string_view decoded) {
  // Each string sits behind its own pointer, so the span returned stays valid when texts_ grows or
  // is moved. A short string held directly in the vector would move its characters along with it.
  texts_.push_back(std::make_unique<std::string>(decoded));
  return {texts_.back()->data(), texts_.back()->size()};
}

std::string write(const domain::DeviceIdentity& device, std::string_view sealed,
                  std::string_view signature, std::string room) {
  std::string out = std::move(room);
  // The caller's string is taken over for its memory; its old contents are dropped.
  out.clear();
  // Hex takes two characters a byte. The fixed text is 48 characters and the quotes around the two
  // JSON strings are 4 more, so 64 covers them; escapes could need more, and then the string
  // simply grows.
  platform::reserve_on_large_pages(out, sealed.size() * 2 + signature.size() * 2 +
                                            device.id.size() + device.pubkey.size() + 64);
  out += "{\"blob\":\"";
  domain::append_hex(out, sealed);
  out += "\",\"deviceId\":";
  json::write_string(out, device.id);
  out += ",\"pubkey\":";
  json::write_string(out, device.pubkey);
  out += ",\"sig\":\"";
  domain::append_hex(out, signature);
  out += "\",\"v\":2}";
  return out;
}

std::expected<RelayListing, json::ReadError> RelayListing::read(std::string text) {
  RelayListing listing;
  // The text is held by pointer because the entries point into it: moving the listing moves the
  // pointer and leaves the characters where they are.
  listing.text_ = std::make_unique<std::string>(std::move(text));
  DocumentReader document(*listing.text_, listing.kept_);
  json::Reader& r = document.reader();
  std::vector<RelayEntry>& entries = listing.entries_;
  auto read_entry = [&](size_t) {
    // The entry is added before its value is looked at, so an element that is no object still
    // holds its place, with no hex and no device id.
    RelayEntry& entry = entries.emplace_back();
    if (r.peek_ws() != '{') return r.check_value();
    return r.read_members([&](std::string_view key) {
      if (key == "hex") return document.read_text(entry.hex);
      if (key == "deviceId") {
        std::optional<std::span<char>> device;
        if (!document.read_text(device)) return false;
        // A deviceId that is no string stays nullopt, distinct from an empty one.
        entry.device_id = device ? std::optional(view_of(device)) : std::nullopt;
        return true;
      }
      return r.check_value();
    });
  };
  auto read = document.read_document([&] {
    return r.read_members([&](std::string_view key) {
      if (key == "cursor") {
        // Reset first, so a repeated "cursor" key leaves the last value, or none if that one is
        // not usable.
        listing.cursor_.reset();
        const int c = r.peek_ws();
        if (c != '-' && !(c >= '0' && c <= '9')) return r.check_value();
        json::Number number;
        if (!r.read_number(number)) return false;
        // A negative or non-integer number is read without error but leaves the cursor unset.
        if (number.kind == json::Number::Kind::Int && number.i >= 0) listing.cursor_ = number.i;
        return true;
      }
      if (key != "packs") return r.check_value();
      // With a repeated "packs" key only the last one counts, even when it is not an array.
      entries.clear();
      if (r.peek_ws() != '[') return r.check_value();
      return r.read_elements(read_entry);
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return listing;
}

namespace {

// None of these characters needs an escape in JSON, so a name made of them can be taken over as it
// stands.
bool is_name_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_';
}

constexpr std::string_view kEntryStart = R"({"deviceId":")";
constexpr std::string_view kNextEntryStart = R"(,{"deviceId":")";
constexpr std::string_view kHexStart = R"(","hex":")";
constexpr std::string_view kEntryEnd = R"("})";
constexpr std::string_view kPacksEnd = "]";
constexpr std::string_view kCursorStart = R"(,"cursor":)";
// A longer number may not fit an int64: read() judges it.
constexpr size_t kCursorDigits = 18;
// The most room a listing's announced length takes before its bytes come.
constexpr uint64_t kMostRoomAhead = uint64_t{64} << 20;

}  // namespace

// Two hex digits make one byte, hence half the length: 10 MiB announced reserves 5 MiB, and from
// 128 MiB on the reservation stays at 64 MiB. Once the receiver has fallen back to text nothing is
// decoded, so no room is needed.
void ListingReceiver::expect(uint64_t length) {
  if (state_ == State::Text) return;
  // The length is the relay's word: room is taken ahead for a listing of
  // tens of MiB, and anything longer grows as its bytes actually arrive.
  platform::reserve_on_large_pages(decoded_,
                                   static_cast<size_t>(std::min(length / 2, kMostRoomAhead)));
}

// Only sets up the match: characters the caller has peeked at stay in the piece, as the literal
// begins with them.
void ListingReceiver::expect_literal(std::string_view literal, State then) {
  state_ = State::Literal;
  literal_ = literal;
  matched_ = 0;
  after_literal_ = then;
}

// A state machine whose state outlives the call, so a piece may end anywhere, even inside a
// literal or between two hex digits. Everything but the hex goes to skeleton_, the hex goes
// decoded to decoded_, and together they let fall_back restore the text. Each case must therefore
// pass on only the part of the piece it has not yet recorded.
void ListingReceiver::take(std::string_view piece) {
  while (!piece.empty()) {
    switch (state_) {
      case State::Text:
        text_ += piece;
        return;
      case State::Literal: {
        // Compares only what this piece holds. If the 9 characters of kHexStart arrive as 4 and 5,
        // matched_ is 4 after the first piece and the second is compared from there.
        const size_t n = std::min(literal_.size() - matched_, piece.size());
        if (piece.substr(0, n) != literal_.substr(matched_, n)) return fall_back(piece);
        skeleton_ += piece.substr(0, n);
        piece.remove_prefix(n);
        matched_ += n;
        if (matched_ == literal_.size()) state_ = after_literal_;
        break;
      }
      case State::EntryOrEnd:
      case State::CommaOrEnd: {
        // Only the first entry may come without a comma, and only directly after the opening may
        // the list end empty.
        const bool first = state_ == State::EntryOrEnd;
        if (piece[0] == ']') {
          expect_literal(kPacksEnd, State::AfterPacks);
        } else if (piece[0] == (first ? '{' : ',')) {
          entries_.emplace_back();
          expect_literal(first ? kEntryStart : kNextEntryStart, State::Name);
        } else {
          return fall_back(piece);
        }
        break;
      }
      case State::Name: {
        size_t n = 0;
        while (n < piece.size() && is_name_character(piece[n])) ++n;
        entries_.back().device += piece.substr(0, n);
        skeleton_ += piece.substr(0, n);
        piece.remove_prefix(n);
        if (piece.empty()) break;
        // An empty name, or one with any other character such as an escape, is left to the full
        // reader.
        if (piece[0] != '"' || entries_.back().device.empty()) return fall_back(piece);
        expect_literal(kHexStart, State::Hex);
        break;
      }
      case State::Hex: {
        Entry& entry = entries_.back();
        // Noted once per entry, when its first hex character or closing quote arrives: hex_at is
        // where the hex belongs in skeleton_, from is where its bytes begin in decoded_.
        if (entry.hex_at == std::string::npos) {
          entry.hex_at = skeleton_.size();
          entry.from = decoded_.size();
        }
        // Without a quote in this piece find gives npos and all of it counts as digits.
        const size_t quote = piece.find('"');
        const std::string_view digits = piece.substr(0, quote);
        const size_t decoded_before = decoded_.size();
        const char pending_before = pending_digit_;
        take_hex(digits);
        // take_hex reports refusal by changing nothing. Any accepted non-empty run either adds a
        // byte or sets the pending digit, so no change means the digits are still whole in piece.
        if (decoded_.size() == decoded_before && pending_digit_ == pending_before && !digits.empty())
          return fall_back(piece);
        piece.remove_prefix(digits.size());
        if (piece.empty()) break;
        // An odd number of digits leaves half a byte over; fall_back puts that digit back before
        // the quote.
        if (pending_digit_) return fall_back(piece);
        expect_literal(kEntryEnd, State::CommaOrEnd);
        break;
      }
      case State::AfterPacks:
        if (piece[0] == '}') {
          skeleton_ += '}';
          piece.remove_prefix(1);
          state_ = State::End;
        } else if (piece[0] == ',') {
          expect_literal(kCursorStart, State::Cursor);
        } else {
          return fall_back(piece);
        }
        break;
      case State::Cursor: {
        size_t n = 0;
        while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
        cursor_digits_ += piece.substr(0, n);
        skeleton_ += piece.substr(0, n);
        piece.remove_prefix(n);
        // JSON writes no leading zero.
        if (cursor_digits_.size() > kCursorDigits ||
            (cursor_digits_.size() > 1 && cursor_digits_[0] == '0'))
          return fall_back(piece);
        if (piece.empty()) break;
        if (piece[0] != '}' || cursor_digits_.empty()) return fall_back(piece);
        skeleton_ += '}';
        piece.remove_prefix(1);
        state_ = State::End;
        break;
      }
      case State::End:
        // Anything after the closing brace, white space included, goes to the full reader to
        // judge.
        return fall_back(piece);
    }
  }
}

// Decodes whole bytes of `digits` onto decoded_, keeping a last odd digit
// for the next piece. Digits that do not all decode are left undecoded,
// with nothing of them taken.
void ListingReceiver::take_hex(std::string_view digits) {
  // For "4a1" the byte 0x4a is appended and '1' is kept; if "f2c" follows, 0x1f and 0x2c are
  // appended and nothing is kept.
  if (digits.empty()) return;
  const size_t size = decoded_.size();
  std::string_view rest = digits;
  char first = 0;
  if (pending_digit_) {
    const int high = domain::hex_value(pending_digit_), low = domain::hex_value(rest[0]);
    if (low < 0) return;
    first = static_cast<char>(high << 4 | low);
    rest.remove_prefix(1);
  } else if (domain::hex_value(rest[0]) < 0) {
    return;
  }
  // Clearing the lowest bit rounds down to an even count: 3 digits give 2.
  const size_t whole = rest.size() & ~size_t{1};
  // The digit kept for the next piece is checked now: paired later, a
  // character that is no digit would pass for one.
  if (whole < rest.size() && domain::hex_value(rest.back()) < 0) return;
  bool decoded = true;
  const size_t bytes = (pending_digit_ ? 1 : 0) + whole / 2;
  decoded_.resize_and_overwrite(size + bytes, [&](char* data, size_t n) {
    char* out = data + size;
    if (pending_digit_) *out++ = first;
    decoded = domain::from_hex_into(rest.substr(0, whole), out).has_value();
    // Returning the old size on failure drops whatever was written past it, so decoded_ is as
    // before.
    return decoded ? n : size;
  });
  if (!decoded) return;
  // Set only after success, so a refused run leaves the earlier pending digit for fall_back.
  pending_digit_ = whole < rest.size() ? rest.back() : 0;
}

// Rebuilds the text received so far by setting each entry's hex, encoded again, back into
// skeleton_ at its hex_at, then adds the part not yet taken. From here on take() only collects
// text.
void ListingReceiver::fall_back(std::string_view rest) {
  std::string text;
  text.reserve(skeleton_.size() + decoded_.size() * 2 + rest.size() + 1);
  size_t copied = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    // Only the last entry can lack its hex, so nothing after it is lost; its name is in skeleton_
    // and is copied below the loop.
    if (entry.hex_at == std::string::npos) break;
    text.append(skeleton_, copied, entry.hex_at - copied);
    copied = entry.hex_at;
    // An entry's bytes end where the next entry's begin, or at the end of decoded_ when no later
    // hex has started.
    const size_t to = i + 1 < entries_.size() && entries_[i + 1].hex_at != std::string::npos
                          ? entries_[i + 1].from
                          : decoded_.size();
    domain::append_hex(text, std::string_view(decoded_).substr(entry.from, to - entry.from));
    if (state_ == State::Hex && i + 1 == entries_.size() && pending_digit_) text += pending_digit_;
  }
  text.append(skeleton_, copied);
  text += rest;
  text_ = std::move(text);
  std::string().swap(skeleton_);
  std::string().swap(decoded_);
  entries_.clear();
  state_ = State::Text;
}

std::expected<RelayListing, json::ReadError> ListingReceiver::finish() && {
  // The input stopped early; the rebuilt text goes through read(), which supplies the error.
  if (state_ != State::End && state_ != State::Text) fall_back({});
  if (state_ == State::Text) return RelayListing::read(std::move(text_));
  RelayListing listing;
  if (!cursor_digits_.empty()) listing.cursor_ = std::stoll(cursor_digits_);
  // Moved behind the pointer before any span is taken, since the spans must point at the string's
  // final place.
  listing.text_ = std::make_unique<std::string>(std::move(decoded_));
  char* bytes = listing.text_->data();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const size_t to = i + 1 < entries_.size() ? entries_[i + 1].from : listing.text_->size();
    RelayEntry& entry = listing.entries_.emplace_back();
    entry.hex = std::span<char>(bytes + entries_[i].from, to - entries_[i].from);
    const std::span<char> device = listing.kept_.keep(entries_[i].device);
    entry.device_id = std::string_view(device.data(), device.size());
    // Tells the user of the entry that hex already holds bytes here, whereas entries from read()
    // still hold hex digits.
    entry.decoded = true;
  }
  return listing;
}

// The envelope's texts are views into the caller's bytes, or into envelope.kept where escapes had
// to be resolved, so the bytes must outlive the envelope. Missing fields come out empty and are no
// error; distrust_of_names settles part of that.
std::expected<Envelope, json::ReadError> read(std::span<char> bytes) {
  Envelope envelope;
  DocumentReader document(bytes, envelope.kept);
  json::Reader& r = document.reader();
  std::optional<std::span<char>> device, pubkey, blob, sig;
  auto read = document.read_document([&] {
    envelope.is_object = true;
    return r.read_members([&](std::string_view key) {
      if (key == "blob") return document.read_text(blob);
      if (key == "deviceId") return document.read_text(device);
      if (key == "pubkey") return document.read_text(pubkey);
      if (key == "sig") return document.read_text(sig);
      if (key != "v") return r.check_value();
      // The last "v" counts; one that is not an integer leaves no version, which then fails the
      // comparison with 2.
      envelope.version.reset();
      const int c = r.peek_ws();
      if (c != '-' && !(c >= '0' && c <= '9')) return r.check_value();
      json::Number number;
      if (!r.read_number(number)) return false;
      if (number.kind == json::Number::Kind::Int) envelope.version = number.i;
      return true;
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  envelope.device_id = view_of(device);
  envelope.pubkey = view_of(pubkey);
  envelope.blob_hex = blob.value_or(std::span<char>());
  envelope.sig_hex = view_of(sig);
  return envelope;
}

// Checks that need no signature, in order: the form, then that the device id is the one derived
// from the envelope's own key, then that it is the device the caller expects. A nullopt device
// equals no id and ends in NotThatDevice.
Distrust distrust_of_names(std::optional<std::string_view> device, const Envelope& envelope) {
  if (!envelope.is_object || envelope.version != 2) return Distrust::NotSignedForm;
  const std::string_view own = envelope.device_id;
  if (own.empty() || own != sync::device_id_for_pubkey(envelope.pubkey))
    return Distrust::NotItsKeysDevice;
  if (device != own) return Distrust::NotThatDevice;
  return Distrust::None;
}

Distrust distrust(std::optional<std::string_view> device, const Envelope& envelope,
                  std::string_view blob, std::string_view signature) {
  // The names come first because the signature is verified with the envelope's own key, which says
  // nothing about the device until that key is tied to its id.
  if (Distrust named = distrust_of_names(device, envelope); named != Distrust::None) return named;
  if (!sync::verify_signature(envelope.pubkey, blob, signature)) return Distrust::BadSignature;
  return Distrust::None;
}

}  // namespace tamrisk::sync_envelope
