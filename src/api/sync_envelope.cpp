#include "api/sync_envelope.h"

#include "domain/hex.h"
#include "json/writer.h"
#include "platform/large_pages.h"

namespace tamrisk::sync_envelope {

namespace {

// One pass over a document the caller owns: string members come out as
// writable views into it.
class DocumentReader {
 public:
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
    if (!reader_.read_string_view(view, scratch_)) return false;
    // Escapes were resolved into scratch: the text has no place in the
    // document to be decoded in.
    if (view.data() == scratch_.data()) {
      out = kept_.keep(view);
    } else {
      out = document_.subspan(static_cast<size_t>(view.data() - document_.data()), view.size());
    }
    return true;
  }

  // The document's one value, through `on_object` when it is an object;
  // only white space may follow it.
  template <class OnObject>
  std::expected<void, json::ReadError> read_document(OnObject&& on_object) {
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

std::string_view view_of(const std::optional<std::span<char>>& text) {
  return text ? std::string_view(text->data(), text->size()) : std::string_view();
}

}  // namespace

std::span<char> KeptTexts::keep(std::string_view decoded) {
  texts_.push_back(std::make_unique<std::string>(decoded));
  return {texts_.back()->data(), texts_.back()->size()};
}

std::string write(const domain::DeviceIdentity& device, std::string_view sealed,
                  std::string_view signature) {
  std::string out;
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
  listing.text_ = std::make_unique<std::string>(std::move(text));
  DocumentReader document(*listing.text_, listing.kept_);
  json::Reader& r = document.reader();
  std::vector<RelayEntry>& entries = listing.entries_;
  auto read_entry = [&](size_t) {
    RelayEntry& entry = entries.emplace_back();
    if (r.peek_ws() != '{') return r.check_value();
    return r.read_members([&](std::string_view key) {
      if (key == "hex") return document.read_text(entry.hex);
      if (key == "deviceId") {
        std::optional<std::span<char>> device;
        if (!document.read_text(device)) return false;
        entry.device_id = device ? std::optional(view_of(device)) : std::nullopt;
        return true;
      }
      return r.check_value();
    });
  };
  auto read = document.read_document([&] {
    return r.read_members([&](std::string_view key) {
      if (key != "packs") return r.check_value();
      entries.clear();
      if (r.peek_ws() != '[') return r.check_value();
      return r.read_elements(read_entry);
    });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return listing;
}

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

}  // namespace tamrisk::sync_envelope
