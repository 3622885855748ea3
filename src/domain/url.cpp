/*
 * Turns an address into its normalised parts and a rewritten href. parse_url cuts the text,
 * parse_authority splits credentials, host and port, parse_host chooses between IPv6, IPv4 and
 * domain handling, and read_path rebuilds the path. A failure travels back up unchanged as one of
 * the fixed reason strings, so the first problem met decides the message. The helpers work on
 * views into the cleaned copy that parse_url makes, and what they keep is copied into owned
 * strings before it returns.
 */
#include "domain/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <fmt/format.h>
#include <vector>

#include "domain/ascii.h"
#include "domain/hex.h"
#include "domain/percent.h"
#include "platform/fs.h"

namespace tamrisk::domain {

namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kRelativeUrl = "relative URL without a base";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns views into `text`, which must outlive them. There is at least one part, and a trailing
// separator adds an empty one: "1.2." gives "1", "2" and "". Callers rely on this when they use
// back() without a check.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or leading-zero octal.
// Values are saturated far above anything a valid address can hold.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // An empty part is no number, so "1..2" is an invalid address.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // Digits are optional after the prefix: "0x" skips the loop and gives 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = domain::hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The cap of 2^40 is above the largest limit parse_ipv4 tests, 2^32, so a capped value still
    // fails there. Multiplied by 16 it is 2^44, which cannot overflow.
    value = std::min<uint64_t>(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit),
                               uint64_t{1} << 40);
  }
  return value;
}

// Tells parse_host whether a domain must be read as IPv4, judging by the last label alone. One
// trailing dot is ignored, so "1.2.3.4." counts.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits count even when they form no valid number: "1.09" goes on to parse_ipv4 and fails
  // there, as 9 is no octal digit, instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<uint32_t, std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string(kInvalidIpv4));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string(kInvalidIpv4));
  uint64_t address = numbers.back();
  // Earlier parts take the top bytes in order: "127.1" adds 127 << 24 to 1, which is 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Reads the text between the brackets in one pass. `piece` is the next of the eight slots to fill,
// and `compress` is the slot just after a "::" if there was one. Pieces behind the "::" are stored
// from that slot on and moved to the end once the input is used up.
std::expected<std::array<uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  auto fail = [] { return std::unexpected(std::string(kInvalidIpv6)); };
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
  auto eof = [&] { return p >= in.size(); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    // The "::" takes up one slot, which stays zero, so it stands for at least one zero piece. In
    // "::1" the 1 lands in slot 1.
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      // With a second "::" it would be unclear how many zeros each one stands for.
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && !eof() && domain::hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(domain::hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof() && at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read as hex are really the first decimal part of an embedded IPv4 address,
      // so go back and read them again.
      p -= length;
      // The four decimal parts fill two pieces, so slot 6 is the last where they can start.
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail();
        }
        if (eof() || !is_digit(at(p))) return fail();
        while (!eof() && is_digit(at(p))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part) part = digit;
          else if (*part == 0) return fail();
          else part = *part * 10 + digit;
          if (*part > 255) return fail();
          ++p;
        }
        // Two decimal parts share one 16-bit piece: 192 and then 168 give 192 * 256 + 168, or
        // 0xc0a8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    } else if (!eof() && at(p) == ':') {
      ++p;
      // A single colon needs something after it, so "1:" fails while "1::" goes on to the
      // compression branch.
      if (eof()) return fail();
    } else if (!eof()) {
      return fail();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces behind the "::" to the end, last one first, and swaps zeros into their old
    // slots. In "1::2" the 2 sits in slot 2, `compress` is 2 and `piece` is 3, so a single swap
    // exchanges slots 2 and 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without a "::" all eight slots must have been filled.
    return fail();
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // keeps the first of two equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) { best = j - i; compress = i; }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore_zero && a[i] == 0) continue;
    ignore_zero = false;
    if (compress && *compress == i) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::". At the start there is none, and both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::string serialize_ipv4(uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

bool is_forbidden_host_char(char c) {
  // The length is explicit because the set begins with a NUL, where a length measured from the
  // literal would stop at 0.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool plain = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII names only need lower-casing, but a label starting with "xn--" must still go
  // through ICU, which checks its punycode.
  if (plain) {
    const std::string lower = ascii_lowered(domain);
    bool punycode = false;
    for (std::string_view label : split(lower, '.'))
      if (label.starts_with("xn--")) punycode = true;
    if (!punycode) return lower;
  }
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                    UIDNA_NONTRANSITIONAL_TO_ASCII,
                                &status);
  if (U_FAILURE(status)) return std::unexpected(std::string(kInvalidIdn));
  // If the result does not fit this buffer, ICU sets a failure status and the name is refused as
  // kInvalidIdn.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info,
                                       &status);
  uidna_close(idna);
  // The URL Standard leaves hyphen placement and DNS lengths unchecked.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
    return std::unexpected(std::string(kInvalidIdn));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Brackets mean IPv6 for any scheme. Otherwise `special` decides: special schemes get
// percent-decoding, IDN mapping and IPv4 detection, while others keep the host text as given,
// labelled Kind::Domain.
std::expected<UrlHost, std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(std::string(kInvalidIpv6));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(v6.error());
    return UrlHost{UrlHost::Kind::Ipv6, serialize_ipv6(*v6), 0, *v6};
  }
  if (!special) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_char))
      return std::unexpected(std::string(kInvalidDomainChar));
    return UrlHost{UrlHost::Kind::Domain, std::string(input), 0, {}};
  }
  // Decoding comes before the mapping and the character check, so "ex%41mple.com" becomes
  // "example.com" and an encoded slash is refused like a plain one.
  std::string decoded = platform::fs::lossy_utf8(domain::percent_decode(input, domain::PlusSign::Kept));
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::unexpected(ascii.error());
  if (ascii->empty()) return std::unexpected(std::string(kEmptyHost));
  // Tested after the mapping, which can turn full-width forms into ASCII characters that the input
  // did not contain.
  if (std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_char))
    return std::unexpected(std::string(kInvalidDomainChar));
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return UrlHost{UrlHost::Kind::Ipv4, serialize_ipv4(*v4), *v4, {}};
  }
  return UrlHost{UrlHost::Kind::Domain, std::move(*ascii), 0, {}};
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// What the authority of an address holds: "user:password@host:port".
struct Authority {
  std::string username;
  std::string password;
  std::optional<UrlHost> host;
  std::optional<uint16_t> port;
};

// The byte as "%XX" when it is a C0 control, above "~", or one of `extra`.
void append_encoded(std::string& out, std::string_view text, std::string_view extra) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || extra.find(c) != std::string_view::npos)
      out += fmt::format("%{:02X}", u);
    else
      out += c;
  }
}

// These sets are added to the bytes append_encoded encodes anyway. None of them holds "%", so
// escapes already in the text are kept and not encoded twice.
constexpr std::string_view kUserinfoSet{" \"#<>?`{}/:;=@[\\]^|"};
constexpr std::string_view kPathSet{" \"#<>?`{}"};
constexpr std::string_view kQuerySet{" \"#<>"};
constexpr std::string_view kSpecialQuerySet{" \"#<>'"};

// Splits the authority and parses the host and port; no host for an empty
// one where the scheme allows it.
std::expected<Authority, std::string> parse_authority(std::string_view authority, bool special,
                                                      bool file) {
  Authority out;
  // The last "@" ends the user info and earlier ones belong to it: "a@b@host" has the user name
  // "a%40b".
  size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // The first colon separates the two; later ones are part of the password and become "%3A".
    size_t colon = userinfo.find(':');
    append_encoded(out.username, userinfo.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos)
      append_encoded(out.password, userinfo.substr(colon + 1), kUserinfoSet);
    host_port = authority.substr(at + 1);
  }
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < host_port.size(); ++i) {
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the port starts at the colon
    // before 80.
    if (host_port[i] == '[') in_brackets = true;
    else if (host_port[i] == ']') in_brackets = false;
    else if (host_port[i] == ':' && !in_brackets) { colon = i; break; }
  }
  std::string_view host = host_port.substr(0, colon);
  // A missing host is found before the port is read, as the standard's
  // host state does.
  if (host.empty()) {
    if (special && !file) return std::unexpected(std::string(kEmptyHost));
    return out;
  }
  if (colon != std::string_view::npos) {
    std::string_view port = host_port.substr(colon + 1);
    // An empty port passes this test and leaves `port` unset below, so "host:" reads like "host".
    if (!std::all_of(port.begin(), port.end(), is_digit))
      return std::unexpected(std::string(kInvalidPort));
    uint64_t value = 0;
    // The cap of 2^20 is well above 65535, so a long run of digits is still refused and cannot
    // wrap round to a valid port.
    for (char c : port) value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), 1 << 20);
    if (value > 65535) return std::unexpected(std::string(kInvalidPort));
    if (!port.empty()) out.port = static_cast<uint16_t>(value);
  }
  auto parsed = parse_host(host, special);
  if (!parsed) return std::unexpected(parsed.error());
  // In a file address "localhost" counts as no host. The parsed text is compared, so "LOCALHOST"
  // matches too.
  if (!(file && parsed->text == "localhost")) out.host = std::move(*parsed);
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

bool is_double_dot(std::string_view segment) {
  // The accepted spellings run from 2 bytes ("..") to 6 ("%2e%2e"), so other lengths are turned
  // away before the copy.
  if (segment.size() < 2 || segment.size() > 6) return false;
  const std::string lower = ascii_lowered(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path of a hierarchical address, its dot segments resolved and its
// bytes encoded: "/a/./b/../c" is "/a/c", and a special address always has
// at least "/".
std::string read_path(std::string_view path, bool special) {
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (path.empty() && !special) return {};
  // The leading slash goes because the output loop writes one before each segment.
  if (!path.empty() && slash(path.front())) path.remove_prefix(1);
  std::vector<std::string> segments;
  while (true) {
    size_t end = 0;
    while (end < path.size() && !slash(path[end])) ++end;
    const std::string_view segment = path.substr(0, end);
    const bool last = end == path.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove, so "/../a" is "/a".
      if (!segments.empty()) segments.pop_back();
      // The empty segment keeps the closing slash when the path ends in dots: "/a/.." gives "/"
      // and "/a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, kPathSet);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path.remove_prefix(end + 1);
  }
  std::string out;
  for (const std::string& segment : segments) out += '/' + segment;
  return out;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// File addresses and those without an authority return early with `href` empty, so an empty `href`
// is not a sign of failure.
std::expected<ParsedUrl, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and tabs and line
  // breaks anywhere are dropped, before anything is read.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string url;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);

  if (url.empty() || !is_alpha(url[0])) return std::unexpected(std::string(kRelativeUrl));
  size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  // The colon makes the address absolute: "example.com/a" stops at the slash and is refused,
  // whereas "example.com:80" is read as having the scheme "example.com".
  if (i >= url.size() || url[i] != ':') return std::unexpected(std::string(kRelativeUrl));
  ParsedUrl out;
  // Lower-cased first, since is_special_scheme and default_port compare with lower-case names.
  out.scheme = ascii_lowered(url.substr(0, i));
  std::string_view rest = std::string_view(url).substr(i + 1);

  bool special = is_special_scheme(out.scheme);
  bool file = out.scheme == "file";
  // Special schemes take a backslash for a slash, and outside file addresses any number of them is
  // skipped, even none: "https:example.com" has the host "example.com".
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (file) {
    if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return out;
    rest.remove_prefix(2);
  } else if (special) {
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
  } else {
    if (!rest.starts_with("//")) return out;
    rest.remove_prefix(2);
  }
  size_t end = 0;
  while (end < rest.size() && !slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  auto authority = parse_authority(rest.substr(0, end), special, file);
  if (!authority) return std::unexpected(authority.error());
  out.host = std::move(authority->host);
  if (file) return out;

  out.username = std::move(authority->username);
  out.password = std::move(authority->password);
  if (authority->port != default_port(out.scheme)) out.port = authority->port;
  rest.remove_prefix(end);
  // The fragment is cut off first so that a "?" inside it does not start a query.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t question = rest.find('?');
  out.path = read_path(rest.substr(0, question), special);
  if (question != std::string_view::npos) {
    // A bare "?" gives an empty query rather than none, and `href` keeps the "?".
    out.query.emplace();
    append_encoded(*out.query, rest.substr(question + 1), special ? kSpecialQuerySet : kQuerySet);
  }

  out.href = out.scheme + "://";
  if (!out.username.empty() || !out.password.empty()) {
    out.href += out.username;
    if (!out.password.empty()) out.href += ':' + out.password;
    out.href += '@';
  }
  if (out.host) out.href += out.host->text;
  if (out.port) out.href += ':' + std::to_string(*out.port);
  out.href += out.path;
  if (out.query) out.href += '?' + *out.query;
  return out;
}

}  // namespace tamrisk::domain
