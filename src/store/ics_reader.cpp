/*
 * Turns iCalendar text into a tree of components, then into flat events with times in milliseconds
 * since 1970-01-01 UTC. LineReader yields unfolded lines, read_calendars splits them into name,
 * parameters and value and nests them by BEGIN and END, and parse_events picks the VEVENT children
 * of each calendar. Broken nesting fails the whole text, while an event whose start is missing or
 * unreadable is just left out.
 */
#include "store/ics_reader.h"

#include <fmt/format.h>

#include "domain/ascii.h"
#include "domain/validate_text.h"
#include "store/clock.h"

namespace tamrisk::ics {
namespace {


// Walks the text line by line, joining folded lines (a line break followed by
// one space or tab continues the previous line). CRLF, LF and lone CR all end
// a line, since feeds in the wild mix them.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {
    // A UTF-8 byte order mark would otherwise stick to the first name, and that BEGIN would not be
    // recognised.
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
  }

  // Overwrites `line`, so views into the previous one end here. A fold drops exactly one space or
  // tab, and more belong to the text: "SUMMARY:Team" followed by a line of two spaces and "lunch"
  // gives "SUMMARY:Team lunch". An empty line is returned like any other; false means the end of
  // the text.
  bool next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    line.assign(raw_line());
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
      ++pos_;
      line += raw_line();
    }
    return true;
  }

 private:
  std::string_view raw_line() {
    size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    // CR is tested before LF, so CRLF counts as one break; the other way round it would leave an
    // empty line between each two and folds would not be joined.
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return line;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The position of the colon that ends name and parameters; colons inside a
// quoted parameter value do not count.
size_t value_colon(std::string_view line) {
  // In X;P="a:b":c the colon at 6 is quoted and the answer is 9. A quote that is never closed
  // hides all later colons, and read_calendars then skips the line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

struct Date {
  int64_t year, month, day;
};

// The length and digit test comes first, so the pieces of 4, 2 and 2 digits are all within what
// parse_digits accepts and can be dereferenced unchecked.
std::optional<Date> read_date(std::string_view eight) {
  if (eight.size() != 8 || !all_ascii_digits(eight)) return std::nullopt;
  return Date{*parse_digits(eight.substr(0, 4)), *parse_digits(eight.substr(4, 2)),
              *parse_digits(eight.substr(6, 2))};
}

}  // namespace

// The first property of that name wins. The comparison is exact and read_calendars stores names in
// upper case, so a lower-case argument finds nothing. The pointer is into `properties` and is good
// only while the component stays in place and unchanged.
const IcsProperty* IcsComponent::find(std::string_view upper_name) const {
  for (const IcsProperty& p : properties)
    if (p.name == upper_name) return &p;
  return nullptr;
}

std::expected<std::vector<IcsComponent>, std::string> read_calendars(std::string_view text) {
  std::vector<IcsComponent> calendars;
  // Open components, innermost last; each is moved into its parent when closed.
  std::vector<IcsComponent> open;
  std::string line;
  LineReader reader(text);
  while (reader.next(line)) {
    size_t colon = value_colon(line);
    if (colon == std::string_view::npos) continue;
    // Both are views into `line` and end with the next call of reader.next, which is why what is
    // kept below is copied into strings.
    std::string_view head = std::string_view(line).substr(0, colon);
    std::string_view value = std::string_view(line).substr(colon + 1);
    size_t semi = head.find(';');
    std::string name = domain::ascii_uppered(head.substr(0, semi));
    if (name == "BEGIN") {
      // Tested before the push, so `open` never holds more than kMaxDepth components, whatever the
      // text says.
      if (open.size() >= kMaxDepth)
        return std::unexpected(fmt::format("组件嵌套超过 {} 层", kMaxDepth));
      open.push_back(IcsComponent{domain::ascii_uppered(trim_ascii(value)), {}, {}});
    } else if (name == "END") {
      std::string closing = domain::ascii_uppered(trim_ascii(value));
      if (open.empty()) return std::unexpected(fmt::format("多余的 END:{}", closing));
      // Only the innermost open component may be closed; an END that skips a level is an error,
      // not an implied close.
      if (open.back().name != closing)
        return std::unexpected(
            fmt::format("END:{} 与 BEGIN:{} 不配对", closing, open.back().name));
      // Moved out before pop_back, which destroys the element; only then is back() the parent.
      IcsComponent done = std::move(open.back());
      open.pop_back();
      if (!open.empty()) {
        // A finished top-level component that is not a VCALENDAR is dropped without an error,
        // though its nesting was checked like the rest.
        open.back().children.push_back(std::move(done));
      } else if (done.name == "VCALENDAR") {
        calendars.push_back(std::move(done));
      }
    } else if (!open.empty()) {
      // DTSTART;VALUE=DATE:20250301 is stored as name DTSTART, params VALUE=DATE and value
      // 20250301. Properties outside any component never get here.
      std::string params = semi == std::string_view::npos ? std::string()
                                                          : std::string(head.substr(semi + 1));
      open.back().properties.push_back(
          IcsProperty{std::move(name), std::move(params), std::string(value)});
    }
  }
  if (!open.empty()) return std::unexpected(fmt::format("缺少 END:{}", open.back().name));
  if (calendars.empty()) return std::unexpected(std::string("没有 BEGIN:VCALENDAR"));
  return calendars;
}

// Takes two to four digits and nothing else, no sign or space, so the value is at most 9999 and
// cannot overflow.
std::optional<int64_t> parse_digits(std::string_view text) {
  if (text.size() < 2 || text.size() > 4 || !all_ascii_digits(text)) return std::nullopt;
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March, so a
// leap day comes last and does not shift the other months. For 1970-01-01: y 1969, era 4, yoe 369,
// m 10, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero; subtracting 399 first makes it round down for negative years,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t m = ((month + 9) % 12 + 12) % 12;
  const int64_t doy = (153 * m + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::pair<int64_t, bool>> parse_ics_time(std::string_view value,
                                                      int32_t offset_minutes) {
  const std::string_view v = domain::trim_white_space(value);
  const int64_t offset_s = int64_t{offset_minutes} * 60;
  // A bare date means local midnight and sets the all-day flag. With an offset of 480, 19700102
  // gives (86400 - 28800) * 1000 = 57600000.
  if (v.size() == 8) {
    auto date = read_date(v);
    if (!date) return std::nullopt;
    int64_t days = days_from_civil(date->year, date->month, date->day);
    return std::pair{(days * 86400 - offset_s) * 1000, true};
  }
  // The length is tested first, so v[8] and the fixed positions below exist.
  if (v.size() < 15 || v[8] != 'T') return std::nullopt;
  auto date = read_date(v.substr(0, 8));
  auto hour = parse_digits(v.substr(9, 2));
  auto minute = parse_digits(v.substr(11, 2));
  auto second = parse_digits(v.substr(13, 2));
  if (!date || !hour || !minute || !second) return std::nullopt;
  // A final Z marks UTC, so no offset is taken off. With an offset of 480, 19700101T090000 gives
  // 3600000, and with a Z added 32400000.
  const int64_t zone = v.back() == 'Z' ? 0 : offset_s;
  int64_t days = days_from_civil(date->year, date->month, date->day);
  return std::pair{(days * 86400 + *hour * 3600 + *minute * 60 + *second - zone) * 1000, false};
}

store::Result<std::vector<SubscribedEvent>> parse_events(std::string_view text, int32_t offset_minutes) {
  auto calendars = read_calendars(text);
  if (!calendars)
    return std::unexpected(store::StoreError::message("不是合法的 iCalendar 文件：" + calendars.error()));
  std::vector<SubscribedEvent> out;
  for (const IcsComponent& calendar : *calendars) {
    // Looks at direct children only. A component nested in an event, such as an alarm, keeps its
    // properties to itself, so they are never taken for the event's own.
    for (const IcsComponent& component : calendar.children) {
      if (component.name != "VEVENT") continue;
      const IcsProperty* dtstart = component.find("DTSTART");
      if (!dtstart) continue;
      auto start = parse_ics_time(dtstart->value, offset_minutes);
      if (!start) continue;
      SubscribedEvent event;
      event.start_ms = start->first;
      event.all_day = start->second;
      if (const IcsProperty* dtend = component.find("DTEND")) {
        // A missing or unreadable end leaves end_ms as it was and does not cost the event.
        if (auto end = parse_ics_time(dtend->value, offset_minutes)) event.end_ms = end->first;
      }
      const IcsProperty* summary = component.find("SUMMARY");
      event.title = summary ? summary->value : "(无标题)";
      const IcsProperty* uid = component.find("UID");
      // Built from start and title so that an unchanged event gets the same UID on the next
      // refresh and import_events finds its task again. If either changes, the UID does too: the
      // old task is removed as vanished and a new one is inserted.
      event.uid = uid ? uid->value : fmt::format("synth-{}-{}", event.start_ms, event.title);
      out.push_back(std::move(event));
    }
  }
  return out;
}

store::Result<std::vector<SubscribedEvent>> parse_events(std::string_view text) {
  return parse_events(text, store::tz_offset_minutes());
}

}  // namespace tamrisk::ics
