#include "domain/ical.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "domain/clock.h"
#include "domain/local_time.h"
#include "domain/validate_text.h"

namespace tamrisk::domain {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kFirstPieceOctets = 75;
// Continuation lines start with one space, which counts towards their 75.
constexpr size_t kLaterPieceOctets = 74;
constexpr int64_t kDaySeconds = kDayMs / 1000;

void append_two(std::string& out, int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// YYYYMMDD of a day count; years past four digits are written in full.
void append_date(std::string& out, int64_t days) {
  const CivilDate d = civil_from_days(days);
  if (d.year >= 0 && d.year <= 9999) {
    append_two(out, d.year / 100);
    append_two(out, d.year % 100);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", d.year);
  }
  append_two(out, d.month);
  append_two(out, d.day);
}

// THHMMSS of the seconds into a day.
void append_time_of_day(std::string& out, int64_t second) {
  out.push_back('T');
  append_two(out, second / 3600);
  append_two(out, second / 60 % 60);
  append_two(out, second % 60);
}

// YYYYMMDDTHHMMSS of a wall-clock reading in ms since the epoch of its scale.
void append_wall(std::string& out, int64_t wall_ms) {
  append_date(out, floor_div(wall_ms, kDayMs));
  append_time_of_day(out, floor_mod(wall_ms, kDayMs) / 1000);
}

// The instant's second is counted in seconds: near the ends of time its
// first millisecond lies beyond what 64 bits count.
void append_utc_datetime(std::string& out, int64_t instant) {
  const int64_t second = floor_div(instant, 1000);
  append_date(out, floor_div(second, kDaySeconds));
  append_time_of_day(out, floor_mod(second, kDaySeconds));
  out.push_back('Z');
}

void append_local_datetime(std::string& out, int64_t instant) {
  const LocalTime local = to_local(instant);
  append_wall(out, local.day * kDayMs + local.ms_of_day);
}

// The octets TEXT escaping changes, as a table: the feed writer runs every
// summary and description through it.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\;,\n\r")) table[c] = true;
  return table;
}();

void append_escaped(std::string& out, std::string_view value) {
  size_t copied = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    out.append(value, copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default: break;  // a carriage return is dropped
    }
  }
  out.append(value, copied);
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}

// The content line folded into out, with its CR LF.
void append_folded(std::string& out, std::string_view line) {
  if (line.size() <= kFirstPieceOctets) {
    append_line(out, line);
    return;
  }
  size_t limit = kFirstPieceOctets;
  size_t piece = 0;  // octets in the current piece
  auto break_line = [&] {
    out += "\r\n ";
    limit = kLaterPieceOctets;
    piece = 0;
  };
  for (size_t pos = 0; pos < line.size();) {
    // A run of ASCII is copied a piece at a time: each of its characters is
    // one octet, so the piece breaks exactly where it is full.
    size_t run = pos;
    while (run < line.size() && static_cast<unsigned char>(line[run]) < 0x80) ++run;
    while (pos < run) {
      if (piece >= limit) break_line();
      const size_t take = std::min(run - pos, limit - piece);
      out.append(line, pos, take);
      piece += take;
      pos += take;
    }
    if (pos == line.size()) break;
    const size_t length = char_length_at(line, pos);
    if (piece > 0 && piece + length > limit) break_line();
    out.append(line, pos, length);
    piece += length;
    pos += length;
  }
  out += kCrLf;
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
  std::string line = "DTSTART:";
  append_wall(line, onset + before.offset_ms);
  append_line(out, line);
  append_line(out, "TZOFFSETFROM:" + utc_offset(before.offset_ms));
  append_line(out, "TZOFFSETTO:" + utc_offset(after.offset_ms));
  if (!after.abbreviation.empty()) {
    line = "TZNAME:";
    append_escaped(line, after.abbreviation);
    append_folded(out, line);
  }
  append_line(out, fmt::format("END:{}", kind));
}

// The local zone from a day before `earliest` to the end of the second year
// after the later of `now` and `latest`: far enough for what a subscriber
// looks at, and the text changes only when a year turns.
std::string zone_text(const std::string& name, int64_t earliest, int64_t latest, int64_t now) {
  std::string out;
  const int64_t from = sub_ms(earliest, kDayMs);
  const int64_t horizon_year = civil_from_days(floor_div(std::max(latest, now), kDayMs)).year + 3;
  const int64_t to = days_from_civil(horizon_year, 1, 1) * kDayMs;
  append_line(out, "BEGIN:VTIMEZONE");
  append_folded(out, "TZID:" + name);
  const ZoneState first = zone_state_at(from);
  append_observance(out, from, first, first);
  for (const ZoneChange& change : zone_changes(from, to))
    append_observance(out, change.at, change.before, change.after);
  append_line(out, "END:VTIMEZONE");
  return out;
}

IcsEventView view_of(const IcsEvent& e) {
  return {e.uid, e.start, e.end, e.all_day, e.summary, e.description, e.rrule, e.exdates};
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
        if (!occurrence_starts(*rule, start, at, at).empty())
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
  append_escaped(out, value);
  return out;
}

std::string ics_fold_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / kLaterPieceOctets * 3 + 3);
  append_folded(out, line);
  out.resize(out.size() - kCrLf.size());
  return out;
}

std::string ics_date(int64_t instant) {
  std::string out;
  append_date(out, floor_div(floor_div(instant, 1000), 86400));
  return out;
}

std::string ics_datetime(int64_t instant) {
  std::string out;
  append_utc_datetime(out, instant);
  return out;
}

IcsFeedWriter::IcsFeedWriter(std::string_view calendar_name, std::string_view zone_name,
                             size_t expected_events, std::string buffer, const Clock& clock)
    : zone_name_(clean_zone_name(zone_name)),
      written_at_(clock.now_ms()),
      tzid_(tzid_param(zone_name_)),
      out_(std::move(buffer)) {
  out_.clear();
  out_.reserve(kOctetsPerEvent * expected_events + 256);
  append_line(out_, "BEGIN:VCALENDAR");
  append_line(out_, "VERSION:2.0");
  append_line(out_, "PRODID:-//Tamrisk//Tamrisk Calendar//CN");
  append_line(out_, "CALSCALE:GREGORIAN");
  append_line(out_, "METHOD:PUBLISH");
  // Left unfolded on purpose: readers show the name as one line.
  out_ += "X-WR-CALNAME:";
  append_escaped(out_, calendar_name);
  out_ += kCrLf;
  append_line(out_, "X-PUBLISHED-TTL:PT15M");
  header_end_ = out_.size();
}

void IcsFeedWriter::add(const IcsEvent& event) { add(view_of(event)); }

void IcsFeedWriter::add(const IcsEventView& e) {
  const bool series = !e.rrule.empty();
  if (series && !e.all_day) {
    int64_t low = e.start;
    for (int64_t at : e.exdates) low = std::min(low, at);
    zone_from_ = zone_from_ ? std::min(*zone_from_, low) : low;
    zone_to_ = zone_to_ ? std::max(*zone_to_, e.start) : e.start;
  }
  append_line(out_, "BEGIN:VEVENT");
  line_.assign("UID:");
  append_escaped(line_, e.uid);
  append_folded(out_, line_);
  // The event's start, not the time of writing, so a feed fetched twice is
  // byte-identical and readers do not see every event as changed.
  stamp_.clear();
  append_utc_datetime(stamp_, e.start);
  line_.assign("DTSTAMP:").append(stamp_);
  append_folded(out_, line_);
  if (e.all_day) {
    int64_t last = e.end.value_or(e.start);
    if (last < e.start) last = e.start;
    // All-day ends are exclusive: the date after the last day. A series is
    // written in the local dates its occurrences fall on.
    const int64_t first_day = series ? to_local(e.start).day : floor_div(e.start, kDayMs);
    const int64_t end_day = series ? to_local(last).day + 1 : floor_div(add_ms(last, kDayMs), kDayMs);
    line_.assign("DTSTART;VALUE=DATE:");
    append_date(line_, first_day);
    append_folded(out_, line_);
    line_.assign("DTEND;VALUE=DATE:");
    append_date(line_, end_day);
    append_folded(out_, line_);
  } else if (!series) {
    line_.assign("DTSTART:").append(stamp_);
    append_folded(out_, line_);
    if (e.end && *e.end > e.start) {
      line_.assign("DTEND:");
      append_utc_datetime(line_, *e.end);
      append_folded(out_, line_);
    }
  } else {
    line_.assign("DTSTART").append(tzid_).push_back(':');
    append_local_datetime(line_, e.start);
    append_folded(out_, line_);
    if (e.end && *e.end > e.start) {
      line_.assign("DTEND").append(tzid_).push_back(':');
      append_local_datetime(line_, *e.end);
      append_folded(out_, line_);
    }
  }
  if (series) {
    line_.assign("RRULE:").append(e.rrule);
    append_folded(out_, line_);
    for (int64_t at : e.exdates) {
      if (e.all_day) {
        line_.assign("EXDATE;VALUE=DATE:");
        append_date(line_, to_local(at).day);
      } else {
        line_.assign("EXDATE").append(tzid_).push_back(':');
        append_local_datetime(line_, at);
      }
      append_folded(out_, line_);
    }
  }
  line_.assign("SUMMARY:");
  append_escaped(line_, is_blank(e.summary) ? std::string_view("(无标题)") : e.summary);
  append_folded(out_, line_);
  if (!is_blank(e.description)) {
    line_.assign("DESCRIPTION:");
    append_escaped(line_, e.description);
    append_folded(out_, line_);
  }
  append_line(out_, "STATUS:CONFIRMED");
  append_line(out_, "END:VEVENT");
}

std::string IcsFeedWriter::finish() && {
  // The zone goes before the events that name it: some readers resolve a
  // TZID as they meet it.
  if (zone_from_) out_.insert(header_end_, zone_text(zone_name_, *zone_from_, *zone_to_, written_at_));
  append_line(out_, "END:VCALENDAR");
  return std::move(out_);
}

std::string build_ics_feed(const std::vector<IcsEvent>& events, std::string_view calendar_name,
                           std::string_view zone_name, const Clock& clock) {
  IcsFeedWriter feed(calendar_name, zone_name, events.size(), {}, clock);
  for (const IcsEvent& e : events) feed.add(e);
  return std::move(feed).finish();
}

}  // namespace tamrisk::domain
