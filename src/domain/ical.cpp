#include "domain/ical.h"

#include <fmt/format.h>

#include "domain/clock.h"
#include "domain/local_time.h"
#include "domain/validate_text.h"

namespace tamrisk::domain {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kFirstPieceOctets = 75;
// Continuation lines start with one space, which counts towards their 75.
constexpr size_t kLaterPieceOctets = 74;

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

// A local wall-clock time as a DATE-TIME of a TZID: YYYYMMDDTHHMMSS.
std::string local_datetime(int64_t instant) {
  const LocalTime local = to_local(instant);
  const CivilDate d = civil_from_days(local.day);
  const int64_t second = local.ms_of_day / 1000;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", d.year, d.month, d.day, second / 3600,
                     second / 60 % 60, second % 60);
}

std::string local_date(int64_t instant) {
  std::string out;
  append_date(out, to_local(instant).day);
  return out;
}

// "+0100", "-0330", with seconds when an old offset has them.
std::string utc_offset(int64_t offset_ms) {
  const int64_t seconds = offset_ms / 1000;
  const int64_t magnitude = seconds < 0 ? -seconds : seconds;
  std::string out = fmt::format("{}{:02}{:02}", seconds < 0 ? '-' : '+', magnitude / 3600,
                                magnitude / 60 % 60);
  if (magnitude % 60 != 0) out += fmt::format("{:02}", magnitude % 60);
  return out;
}

// The zone's name without the characters no parameter value may hold.
std::string clean_zone_name(std::string_view name) {
  std::string value;
  for (char c : name)
    if (c != '"' && static_cast<unsigned char>(c) >= 0x20) value.push_back(c);
  return value.empty() ? "Local" : value;
}

// A parameter value is quoted when it holds a separator of the line.
std::string tzid_param(const std::string& name) {
  if (name.find_first_of(",;:") != std::string::npos) return ";TZID=\"" + name + "\"";
  return ";TZID=" + name;
}

void append_observance(std::string& out, int64_t onset, const ZoneState& before,
                       const ZoneState& after) {
  const std::string_view kind = after.dst ? "DAYLIGHT" : "STANDARD";
  append_line(out, fmt::format("BEGIN:{}", kind));
  // The onset is the wall time the clock showed just before the change.
  const CivilDate d = civil_from_days(floor_div(onset + before.offset_ms, kDayMs));
  const int64_t second = floor_mod(onset + before.offset_ms, kDayMs) / 1000;
  append_line(out, fmt::format("DTSTART:{:04}{:02}{:02}T{:02}{:02}{:02}", d.year, d.month, d.day,
                               second / 3600, second / 60 % 60, second % 60));
  append_line(out, "TZOFFSETFROM:" + utc_offset(before.offset_ms));
  append_line(out, "TZOFFSETTO:" + utc_offset(after.offset_ms));
  if (!after.abbreviation.empty())
    append_folded(out, "TZNAME:" + ics_escape_text(after.abbreviation));
  append_line(out, fmt::format("END:{}", kind));
}

// The local zone from a day before the earliest time a repeating event
// names to the end of the second year after the later of now and its latest
// start: far enough for what a subscriber looks at, and the text changes
// only when a year turns.
void append_zone(std::string& out, const std::vector<IcsEvent>& events, const std::string& name) {
  std::optional<int64_t> earliest, latest;
  for (const IcsEvent& e : events) {
    if (e.rrule.empty() || e.all_day) continue;
    int64_t low = e.start;
    for (int64_t at : e.exdates) low = std::min(low, at);
    earliest = earliest ? std::min(*earliest, low) : low;
    latest = latest ? std::max(*latest, e.start) : e.start;
  }
  if (!earliest) return;
  const int64_t from = sub_ms(*earliest, kDayMs);
  const int64_t horizon_year = civil_from_days(floor_div(std::max(*latest, now_ms()), kDayMs)).year + 3;
  const int64_t to = days_from_civil(horizon_year, 1, 1) * kDayMs;
  append_line(out, "BEGIN:VTIMEZONE");
  append_folded(out, "TZID:" + name);
  const ZoneState first = zone_state_at(from);
  append_observance(out, from, first, first);
  for (const ZoneChange& change : zone_changes(from, to))
    append_observance(out, change.at, change.before, change.after);
  append_line(out, "END:VTIMEZONE");
}

void append_times(std::string& out, const IcsEvent& e, std::string_view tzid) {
  if (e.all_day) {
    int64_t last = e.end.value_or(e.start);
    if (last < e.start) last = e.start;
    if (e.rrule.empty()) {
      append_folded(out, "DTSTART;VALUE=DATE:" + ics_date(e.start));
      // All-day ends are exclusive: the date after the last day.
      append_folded(out, "DTEND;VALUE=DATE:" + ics_date(add_ms(last, kDayMs)));
    } else {
      append_folded(out, "DTSTART;VALUE=DATE:" + local_date(e.start));
      std::string end;
      append_date(end, to_local(last).day + 1);
      append_folded(out, "DTEND;VALUE=DATE:" + end);
    }
  } else if (e.rrule.empty()) {
    append_folded(out, "DTSTART:" + ics_datetime(e.start));
    if (e.end && *e.end > e.start) append_folded(out, "DTEND:" + ics_datetime(*e.end));
  } else {
    append_folded(out, "DTSTART" + std::string(tzid) + ":" + local_datetime(e.start));
    if (e.end && *e.end > e.start)
      append_folded(out, "DTEND" + std::string(tzid) + ":" + local_datetime(*e.end));
  }
  if (e.rrule.empty()) return;
  append_folded(out, "RRULE:" + e.rrule);
  for (int64_t at : e.exdates) {
    if (e.all_day)
      append_folded(out, "EXDATE;VALUE=DATE:" + local_date(at));
    else
      append_folded(out, "EXDATE" + std::string(tzid) + ":" + local_datetime(at));
  }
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
      .rrule = {},
      .exdates = {},
  };
}

std::vector<IcsEvent> ics_events_of_tasks(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                          int64_t from, int64_t to) {
  static const std::set<int64_t> kNone;
  std::vector<IcsEvent> events;
  events.reserve(tasks.size());
  for (const Task& task : tasks) {
    auto event = ics_event_from_item(task);
    if (!event) continue;
    const auto rule = task.recurring_rule ? parse_repeat_rule(*task.recurring_rule) : std::nullopt;
    if (!rule) {
      events.push_back(std::move(*event));
      continue;
    }
    const int64_t start = *task.start_at;
    const auto found = taken_out.find(task.id);
    const std::set<int64_t>& taken = found == taken_out.end() ? kNone : found->second;
    auto moved = [&](int64_t at) {
      IcsEvent copy = *event;
      copy.start = at;
      if (task.end_at) copy.end = add_ms(at, sub_ms(*task.end_at, start));
      return copy;
    };
    if (auto rrule = rrule_of(*rule, start, task.all_day)) {
      IcsEvent series = moved(*first_occurrence(*rule, start));
      series.rrule = std::move(*rrule);
      for (int64_t at : taken)
        if (at != start && !occurrence_starts(*rule, start, at, at).empty())
          series.exdates.push_back(at);
      events.push_back(std::move(series));
      continue;
    }
    for (int64_t at : occurrences_overlapping(*rule, start, task.end_at, from, to, taken)) {
      IcsEvent single = moved(at);
      // The stored occurrence keeps the task's own UID; the others are told
      // apart by their start.
      if (at != start) single.uid = fmt::format("{}-{}@tamrisk", task.id, at);
      events.push_back(std::move(single));
    }
  }
  return events;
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

std::string build_ics_feed(const std::vector<IcsEvent>& events, std::string_view calendar_name,
                           std::string_view zone_name) {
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
  const std::string zone = clean_zone_name(zone_name);
  append_zone(out, events, zone);
  const std::string tzid = tzid_param(zone);
  for (const IcsEvent& e : events) {
    append_line(out, "BEGIN:VEVENT");
    append_folded(out, "UID:" + ics_escape_text(e.uid));
    // The event's start, not the time of writing, so a feed fetched twice is
    // byte-identical and readers do not see every event as changed.
    append_folded(out, "DTSTAMP:" + ics_datetime(e.start));
    append_times(out, e, tzid);
    append_folded(out, "SUMMARY:" + ics_escape_text(is_blank(e.summary) ? "(无标题)" : e.summary));
    if (!is_blank(e.description)) append_folded(out, "DESCRIPTION:" + ics_escape_text(e.description));
    append_line(out, "STATUS:CONFIRMED");
    append_line(out, "END:VEVENT");
  }
  append_line(out, "END:VCALENDAR");
  return out;
}

}  // namespace tamrisk::domain
