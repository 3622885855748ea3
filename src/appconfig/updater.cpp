/*
 * Reads an update server's JSON answer, compares versions, and checks a downloaded package against
 * its minisign signature. The answer becomes a manifest whose version and date have been
 * validated, and that manifest is what the newer-version test and the install step take. Signature
 * checking stands apart: it needs only the package bytes and the Base64 texts of signature and
 * key. The functions share no state, and failures come back as error texts.
 */
#include "appconfig/updater.h"

#include "json/reader.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <sstream>

namespace tamrisk::appconfig {
namespace {

std::expected<std::string, std::string> base64_decode(std::string_view text, std::string_view what) {
  // Decoded data is never longer than its Base64 text, so a buffer of the text's size is enough;
  // it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Line breaks inside the text are skipped. Because an end pointer is passed, libsodium can
  // report success after stopping early, so the end must also be compared with the end of the
  // text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(what.empty() ? "invalid Base64" : "invalid Base64 in " + std::string(what));
  out.resize(length);
  return out;
}

// Blank lines and trailing carriage returns are dropped, so a final newline or CRLF line ends do
// not upset the line counts that the key and signature checks depend on.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

constexpr size_t key_id_size = 8;

// The key id only tells which key pair a signature claims to come from; the key bytes do the
// verifying.
struct PublicKey {
  std::string key_id;
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

// Base64 is undone twice: the outer layer wraps the whole key file, and the file's second line is
// Base64 again. That line holds a two-byte algorithm mark, the key id and the key, 2 + 8 + 32 = 42
// bytes.
std::expected<PublicKey, std::string> read_public_key(std::string_view pubkey_base64) {
  auto file = base64_decode(pubkey_base64, "the public key");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected("the public key is not a minisign public-key file");
  auto raw = base64_decode(lines[1], "the public key line");
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed")
    return std::unexpected("the public key is not an Ed25519 minisign key");
  PublicKey key;
  key.key_id = raw->substr(2, key_id_size);
  std::copy_n(raw->data() + 2 + key_id_size, crypto_sign_PUBLICKEYBYTES, key.key);
  return key;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" is accepted but "01" is not, and a value too large for 64 bits is reported as an error
// instead of wrapping.
std::expected<uint64_t, std::string> number(std::string_view text) {
  uint64_t value = 0;
  if (!digits(text) || (text.size() > 1 && text[0] == '0') ||
      std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
    return std::unexpected("invalid version number " + std::string(text));
  return value;
}

// Checks neither bounds nor digits, so the caller must have confirmed both characters first.
int two(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

}  // namespace

std::expected<Semver, std::string> parse_semver(std::string_view text) {
  Semver out;
  std::string_view core = text;
  // Build metadata is cut off first because it may itself contain "-". "1.2.3-rc.1+a-b" gives
  // build "a-b", then pre-release "rc.1", then the core "1.2.3".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (out.build.empty()) return std::unexpected("empty build metadata in " + std::string(text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    out.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (out.pre_release.empty()) return std::unexpected("empty pre-release in " + std::string(text));
  }
  uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("a version needs major.minor.patch: " + std::string(text));
    auto value = number(core.substr(0, dot));
    if (!value) return std::unexpected(value.error());
    *parts[i] = *value;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return out;
}

// Returns -1, 0 or 1. Build metadata is ignored, so versions that differ only there compare as
// equal.
int compare_semver(const Semver& a, const Semver& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release == b.pre_release) return 0;
  // A release ranks above its own pre-releases: 1.0.0-rc comes before 1.0.0.
  if (a.pre_release.empty()) return 1;
  if (b.pre_release.empty()) return -1;
  // Identifier by identifier: numeric ones compare as numbers and sort
  // before alphanumeric ones.
  std::istringstream left(a.pre_release), right(b.pre_release);
  std::string x, y;
  while (true) {
    bool has_x = static_cast<bool>(std::getline(left, x, '.'));
    bool has_y = static_cast<bool>(std::getline(right, y, '.'));
    // When all shared identifiers are equal, the version with more of them ranks higher, so "rc"
    // comes before "rc.1".
    if (!has_x || !has_y) return has_x ? 1 : (has_y ? -1 : 0);
    if (x == y) continue;
    bool nx = digits(x), ny = digits(y);
    // Numbers are compared as text, the shorter one being smaller, so 9 sorts before 10 and no
    // length of digits can overflow.
    if (nx && ny) return x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : (x < y ? -1 : 1);
    if (nx != ny) return nx ? -1 : 1;
    return x < y ? -1 : 1;
  }
}

// This is the name looked up under "platforms", so it must match the server's spelling exactly.
std::string_view updater_target() { return "linux-x86_64"; }

// Returns milliseconds since the Unix epoch in UTC. The fixed-width part is checked by position
// before any arithmetic, then the optional fraction and the mandatory zone are read from position
// 19 on.
std::expected<int64_t, std::string> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto bad = [&](const char* why) { return std::unexpected(std::string(why) + ": " + std::string(t)); };
  // The shortest valid form, whole seconds followed by "Z", has 20 characters. This check also
  // makes the fixed indexes below valid.
  if (t.size() < 20) return bad("too short for a date-time");
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (t[i] < '0' || t[i] > '9') return bad("not a date-time");
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':')
    return bad("not a date-time");
  int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + two(t, 2);
  int month = two(t, 5), day = two(t, 8), hour = two(t, 11), minute = two(t, 14), second = two(t, 17);
  std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // Rejects dates the calendar does not have, such as month 13 or 29 February outside a leap year.
  if (!date.ok()) return bad("no such day");
  // Second 60 is let through for leap seconds and counted as 59 in the sum below.
  if (hour > 23 || minute > 59 || second > 60) return bad("no such time");
  size_t at = 19;
  int64_t millis = 0;
  if (at < t.size() && t[at] == '.') {
    size_t start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return bad("empty fraction of a second");
    // Only the first three digits count and short fractions are padded: ".5" becomes 500 and
    // ".1239" becomes 123.
    std::string fraction(t.substr(start, std::min<size_t>(at - start, 3)));
    fraction.resize(3, '0');
    millis = std::stoi(fraction);
  }
  int offset_minutes = 0;
  std::string_view zone = t.substr(at);
  // UTC needs no correction, so this branch is empty and the offset stays 0. Anything left over
  // after the zone fails both forms and is reported as an error.
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
             digits(zone.substr(4, 2))) {
    int hours = two(zone, 1), minutes = two(zone, 4);
    if (hours > 23 || minutes > 59) return bad("no such offset");
    offset_minutes = (hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
  } else {
    return bad("no time zone offset");
  }
  auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 43200 - 120 * 60 = 36000 seconds
  // into the day, which is 10:00.
  int64_t seconds = days * 86400LL + hour * 3600 + minute * 60 + std::min(second, 59) - offset_minutes * 60LL;
  return seconds * 1000 + millis;
}

// Accepts two shapes of answer: one with a "platforms" object holding an entry per target, and a
// flat one with the url and signature at the top level. The version, notes and date are read from
// the top level in both.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view json_text, std::string_view target) {
  auto doc = json::parse(json_text);
  if (!doc || !doc->is_object()) return std::unexpected("the updater response is not a JSON object");
  auto text_of = [](const json::Value* value) -> std::optional<std::string> {
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
  };
  UpdateManifest out;
  auto version = text_of(doc->find("version"));
  if (!version) return std::unexpected("the `version` field was not set on the updater response");
  out.version = *version;
  // The version is parsed only to reject a bad one early; the manifest keeps the original text,
  // which is_newer parses again.
  if (auto parsed = parse_semver(out.version); !parsed)
    return std::unexpected("invalid value for `version`: " + parsed.error());
  // Notes are optional, and a value that is not text is treated as absent rather than as an error.
  out.notes = text_of(doc->find("notes"));
  // A missing or null date is accepted, but one that is present must be valid text.
  if (const json::Value* date = doc->find("pub_date"); date && !date->is_null()) {
    if (!date->is_string()) return std::unexpected("invalid value for `pub_date`: not a text");
    auto ms = parse_rfc3339(date->as_string());
    if (!ms) return std::unexpected("invalid value for `pub_date`: " + ms.error());
    out.pub_date_ms = *ms;
  }
  const json::Value* source = &*doc;
  // Once "platforms" is present the target must be in it; there is no falling back to top-level
  // fields.
  if (const json::Value* platforms = doc->find("platforms")) {
    if (!platforms->is_object())
      return std::unexpected("the `platforms` field of the updater response is not an object");
    const json::Value* entry = platforms->find(target);
    if (!entry || !entry->is_object())
      return std::unexpected("the platform `" + std::string(target) +
                             "` was not found on the response `platforms` object");
    source = entry;
  }
  auto url = text_of(source->find("url"));
  if (!url || url->empty()) return std::unexpected("the `url` field was not set on the updater response");
  auto signature = text_of(source->find("signature"));
  if (!signature || signature->empty())
    return std::unexpected("the `signature` field was not set on the updater response");
  out.url = *url;
  out.signature = *signature;
  return out;
}

// An equal or older offer gives false, and so does a pre-release of the running version. A version
// that does not parse is an error, which callers must keep apart from "not newer".
std::expected<bool, std::string> is_newer(const UpdateManifest& manifest, std::string_view current_version) {
  auto offered = parse_semver(manifest.version);
  if (!offered) return std::unexpected(offered.error());
  auto current = parse_semver(current_version);
  if (!current) return std::unexpected(current.error());
  return compare_semver(*offered, *current) > 0;
}

// Succeeds only if two signatures hold under the same key: one over the package, or its digest,
// and one over the first signature joined with the trusted comment. The package must be complete
// in memory.
std::expected<void, std::string> verify_signature(std::string_view package, std::string_view signature_base64,
                                                  std::string_view pubkey_base64) {
  // Calling this again after the library has started is harmless: it then returns 1, and only a
  // negative result is a failure.
  if (sodium_init() < 0) return std::unexpected("the signature library could not start");
  auto key = read_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto file = base64_decode(signature_base64, "the signature");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(*file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return std::unexpected("the signature is not a minisign signature file");
  auto raw = base64_decode(lines[1], "the signature line");
  if (!raw) return std::unexpected(raw.error());
  // Two bytes of algorithm, eight of key id and 64 of signature make 74. The fixed slices below
  // rely on this length.
  if (raw->size() != 2 + key_id_size + crypto_sign_BYTES) return std::unexpected("the signature has the wrong length");
  std::string algorithm = raw->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("the signature uses an unknown algorithm");
  // Comparing ids first gives a clear message for a wrong key. A matching id proves nothing by
  // itself; the verification below decides.
  if (raw->substr(2, key_id_size) != key->key_id)
    return std::unexpected("the signature was made with another key than the configured one");
  // Points into raw, which therefore has to stay unchanged until both verifications are done.
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 2 + key_id_size);

  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself.
  std::string digest;
  std::string_view signed_bytes = package;
  if (algorithm == "ED") {
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
    // This view refers to digest, which is declared outside the block so that it still exists when
    // the signature is verified.
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), key->key) != 0)
    return std::unexpected("the update package does not match its signature");

  // The trusted comment is bound to the signature by the global signature.
  auto global = base64_decode(lines[3], "the global signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != crypto_sign_BYTES) return std::unexpected("the global signature has the wrong length");
  // The prefix is not part of what was signed, so it is removed before the comment is joined to
  // the signature.
  std::string comment = lines[2].substr(std::string_view("trusted comment: ").size());
  // The order matters: the 64 raw signature bytes come first and the comment text directly after,
  // with no separator.
  std::string bound(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  bound += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), key->key) != 0)
    return std::unexpected("the trusted comment of the signature was altered");
  return {};
}

// Always returns an error, so callers must treat this as the normal outcome and show the text. The
// manifest supplies only the version named in it.
std::expected<void, std::string> install_update(const UpdateManifest& manifest) {
  return std::unexpected("Tamrisk " + manifest.version +
                         " is installed through the distribution's packages on Linux; the program installs nothing");
}

}  // namespace tamrisk::appconfig
