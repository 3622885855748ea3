#include "domain/ical.h"

#include <fmt/format.h>

#include "domain/clock.h"
#include "domain/validate_text.h"

namespace tamrisk::domain {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kFirstPieceOctets = 75;
// Continuation lines start with one space, which counts towards their 75.
constexpr size_t kLaterPieceOctets = 74;

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// days-to-civil: eras of 400 years, March-based years).
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                 // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);          // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                               // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_date(std::string& out, int64_t days) {
  const CivilDate d = civil_from_days(days);
  fmt::format_to(std::back_inserter(out), "{:04}{:02}{:02}", d.year, d.month, d.day);
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}

void append_folded(std::string& out, std::string_view line) {
  out += ics_fold_line(line);
  out += kCrLf;
}

}  // namespace

std::optional<IcsEvent> ics_event_from_item(const Task& task) {
  if (!task.start_at) return std::nullopt;
  return IcsEvent{
      .uid = task.id + "@tamrisk",
      .start = *task.start_at,
      .end = task.end_at,
      .all_day = task.all_day,
      .summary = task.title,
      .description = task.note,
  };
}

std::string ics_escape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ics_fold_line(std::string_view line) {
  if (line.size() <= kFirstPieceOctets) return std::string(line);
  std::string out;
  out.reserve(line.size() + line.size() / kLaterPieceOctets * 3 + 3);
  size_t limit = kFirstPieceOctets;
  size_t piece = 0;  // octets in the current piece
  for (size_t pos = 0; pos < line.size();) {
    const size_t length = char_length_at(line, pos);
    if (piece > 0 && piece + length > limit) {
      out += "\r\n ";
      limit = kLaterPieceOctets;
      piece = 0;
    }
    out.append(line, pos, length);
    piece += length;
    pos += length;
  }
  return out;
}

std::string ics_date(int64_t instant) {
  std::string out;
  append_date(out, floor_div(floor_div(instant, 1000), 86400));
  return out;
}

std::string ics_datetime(int64_t instant) {
  const int64_t seconds = floor_div(instant, 1000);
  const int64_t days = floor_div(seconds, 86400);
  const int64_t second_of_day = seconds - days * 86400;
  std::string out;
  append_date(out, days);
  fmt::format_to(std::back_inserter(out), "T{:02}{:02}{:02}Z", second_of_day / 3600,
                 second_of_day / 60 % 60, second_of_day % 60);
  return out;
}

std::string build_ics_feed(const std::vector<IcsEvent>& events, std::string_view calendar_name) {
  std::string out;
  out.reserve(200 * events.size() + 256);
  append_line(out, "BEGIN:VCALENDAR");
  append_line(out, "VERSION:2.0");
  append_line(out, "PRODID:-//Tamrisk//Tamrisk Calendar//CN");
  append_line(out, "CALSCALE:GREGORIAN");
  append_line(out, "METHOD:PUBLISH");
  // Left unfolded on purpose: readers show the name as one line.
  append_line(out, "X-WR-CALNAME:" + ics_escape_text(calendar_name));
  append_line(out, "X-PUBLISHED-TTL:PT15M");
  for (const IcsEvent& e : events) {
    append_line(out, "BEGIN:VEVENT");
    append_folded(out, "UID:" + ics_escape_text(e.uid));
    // The event's start, not the time of writing, so a feed fetched twice is
    // byte-identical and readers do not see every event as changed.
    append_folded(out, "DTSTAMP:" + ics_datetime(e.start));
    if (e.all_day) {
      append_folded(out, "DTSTART;VALUE=DATE:" + ics_date(e.start));
      int64_t last = e.end.value_or(e.start);
      if (last < e.start) last = e.start;
      // All-day ends are exclusive: the date after the last day.
      append_folded(out, "DTEND;VALUE=DATE:" + ics_date(add_ms(last, kDayMs)));
    } else {
      append_folded(out, "DTSTART:" + ics_datetime(e.start));
      if (e.end && *e.end > e.start) append_folded(out, "DTEND:" + ics_datetime(*e.end));
    }
    append_folded(out, "SUMMARY:" + ics_escape_text(is_blank(e.summary) ? "(无标题)" : e.summary));
    if (!is_blank(e.description)) append_folded(out, "DESCRIPTION:" + ics_escape_text(e.description));
    append_line(out, "STATUS:CONFIRMED");
    append_line(out, "END:VEVENT");
  }
  append_line(out, "END:VCALENDAR");
  return out;
}

}  // namespace tamrisk::domain
