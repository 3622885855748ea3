#include "domain/ical.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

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
// A piece is cut short only before a character that does not fit, and no
// character is longer than four octets: every fold follows 71 octets at least.
constexpr size_t kFoldedPieceLeast = kFirstPieceOctets - 4;
constexpr size_t kFoldOctets = 3;  // CR LF and the space

// The most a content line of `octets` octets takes once folded.
constexpr size_t folded_room(size_t octets) { return octets + octets / kFoldedPieceLeast * kFoldOctets; }

// The writers below put octets at a position the caller has made room for
// and answer the position after them: an event is written with one check of
// the buffer's room instead of one for every piece of every line.
char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Writes into `out` at its end: `write` puts at most `most` octets and
// answers where it stopped.
template <class Write>
void append_within(std::string& out, size_t most, Write&& write) {
  const size_t before = out.size();
  out.resize_and_overwrite(before + most, [&](char* text, size_t) {
    return static_cast<size_t>(write(text + before) - text);
  });
}

constexpr std::array<char, 200> kTwoDigits = [] {
  std::array<char, 200> digits{};
  for (int i = 0; i < 100; ++i) {
    digits[2 * i] = static_cast<char>('0' + i / 10);
    digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

char* put_two(char* at, int64_t value) {
  std::memcpy(at, &kTwoDigits[2 * value], 2);
  return at + 2;
}

// The longest date: a sign and the years of a 64-bit count of milliseconds.
constexpr size_t kDateRoom = 24;
constexpr size_t kWallRoom = kDateRoom + 7;

// YYYYMMDD of a day count; years past four digits are written in full.
char* put_date(char* at, int64_t days) {
  const CivilDate d = civil_from_days(days);
  if (d.year >= 0 && d.year <= 9999) {
    at = put_two(put_two(at, d.year / 100), d.year % 100);
  } else {
    at = fmt::format_to(at, "{:04}", d.year);
  }
  return put_two(put_two(at, d.month), d.day);
}

// THHMMSS of the seconds into a day.
char* put_time_of_day(char* at, int64_t second) {
  *at++ = 'T';
  return put_two(put_two(put_two(at, second / 3600), second / 60 % 60), second % 60);
}

// YYYYMMDDTHHMMSS of a wall-clock reading in ms since the epoch of its scale.
char* put_wall(char* at, int64_t wall_ms) {
  return put_time_of_day(put_date(at, floor_div(wall_ms, kDayMs)), floor_mod(wall_ms, kDayMs) / 1000);
}

// YYYYMMDDTHHMMSSZ, the date written by `put_day`. The instant's second is
// counted in seconds: near the ends of time its first millisecond lies
// beyond what 64 bits count.
template <class PutDay>
char* put_utc_datetime(char* at, int64_t instant, PutDay&& put_day) {
  const int64_t second = floor_div(instant, 1000);
  at = put_time_of_day(put_day(at, floor_div(second, kDaySeconds)), floor_mod(second, kDaySeconds));
  *at++ = 'Z';
  return at;
}

// Whether a byte of the word is one that TEXT escaping changes. A byte of
// the word equal to c leaves a zero byte in word ^ c, whose top bit the
// subtraction sets; bytes of the word that are already high are masked out.
// A borrow travels only upwards from a zero byte, so the answer is exact.
constexpr bool escaped_in(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t matches = 0;
  for (const unsigned char c : std::string_view("\\;,\n\r")) matches |= (word ^ (kOnes * c)) - kOnes;
  return (matches & ~word & kHighs) != 0;
}

// The octets TEXT escaping changes, as a table, for the octets of a word
// that escaped_in found to hold one.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("\\;,\n\r")) table[c] = true;
  return table;
}();

// The position of the first octet at or after `from` that escaping changes,
// or the end; texts are scanned eight octets at a time, most holding none.
size_t next_escaped(std::string_view value, size_t from) {
  for (; from + sizeof(uint64_t) <= value.size(); from += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, value.data() + from, sizeof word);
    if (escaped_in(word)) break;
  }
  while (from < value.size() && !kEscaped[static_cast<unsigned char>(value[from])]) ++from;
  return from;
}

// At most twice the octets of the value.
char* put_escaped(char* at, std::string_view value) {
  for (size_t copied = 0;;) {
    const size_t found = next_escaped(value, copied);
    at = put(at, value.substr(copied, found - copied));
    if (found == value.size()) return at;
    copied = found + 1;
    switch (value[found]) {
      case '\\': at = put(at, "\\\\"); break;
      case ';': at = put(at, "\\;"); break;
      case ',': at = put(at, "\\,"); break;
      case '\n': at = put(at, "\\n"); break;
      default: break;  // a carriage return is dropped
    }
  }
}

// The content line folded, without its final CR LF; at most
// folded_room(line.size()) octets.
char* put_folded(char* at, std::string_view line) {
  if (line.size() <= kFirstPieceOctets) return put(at, line);
  size_t limit = kFirstPieceOctets;
  size_t piece = 0;  // octets in the current piece
  auto break_line = [&] {
    at = put(at, "\r\n ");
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
      at = put(at, line.substr(pos, take));
      piece += take;
      pos += take;
    }
    if (pos == line.size()) break;
    const size_t length = char_length_at(line, pos);
    if (piece > 0 && piece + length > limit) break_line();
    at = put(at, line.substr(pos, length));
    piece += length;
    pos += length;
  }
  return at;
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}

void append_escaped(std::string& out, std::string_view value) {
  append_within(out, 2 * value.size(), [&](char* at) { return put_escaped(at, value); });
}

// The content line folded into out, with its CR LF.
void append_folded(std::string& out, std::string_view line) {
  append_within(out, folded_room(line.size()) + kCrLf.size(),
                [&](char* at) { return put(put_folded(at, line), kCrLf); });
}

void append_wall(std::string& out, int64_t wall_ms) {
  append_within(out, kWallRoom, [&](char* at) { return put_wall(at, wall_ms); });
}

// What every event holds besides its texts and its lines with a date; and
// the most a line with a date holds besides the zone's parameter: its name
// (DTSTART;VALUE=DATE: the longest), a date-time with its Z, and CR LF.
constexpr size_t kEventFrameOctets = 160;
constexpr size_t kDatedLineOctets = 24 + kWallRoom;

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

// The local date and time a series' occurrence is written at: its date at
// the series' time of day. An occurrence starts at that time or, where the
// clock skips it, less than a day after it: its date is the latest one whose
// time of day is not after the instant's local reading.
LocalTime occurrence_wall(int64_t instant, std::optional<int64_t> time_of_day) {
  const LocalTime local = to_local(instant);
  if (!time_of_day) return local;
  return {floor_div(local.day * kDayMs + local.ms_of_day - *time_of_day, kDayMs), *time_of_day};
}

bool shown_once(const LocalTime& wall) { return wall_shown(wall.day, wall.ms_of_day) == WallShown::Once; }

// The series' occurrences that readers cannot all read from their wall
// time: its first, and those in the window on the days the clock skips or
// repeats the series' time. Occurrences taken out are left out.
std::vector<int64_t> pinned_occurrences(const RepeatRule& rule, int64_t start, int64_t first,
                                        int64_t time_of_day, const std::set<int64_t>& taken,
                                        const FeedWindow& window) {
  std::vector<int64_t> pinned;
  if (!taken.contains(first) && !shown_once(occurrence_wall(first, time_of_day))) pinned.push_back(first);
  for (const FeedWindow::UnsteadyWalls& walls : window.unsteady) {
    for (int64_t day = floor_div(walls.from - time_of_day, kDayMs); day * kDayMs + time_of_day < walls.to;
         ++day) {
      const int64_t wall = day * kDayMs + time_of_day;
      if (wall < walls.from) continue;
      // Either offset may name the occurrence: the page's reading, or the
      // series start itself where it is the second pass of a repeated hour.
      for (int64_t at : occurrence_starts(rule, start, wall - walls.most_offset, wall - walls.least_offset, taken))
        if (at >= window.from && at < window.to) pinned.push_back(at);
    }
  }
  std::sort(pinned.begin(), pinned.end());
  pinned.erase(std::unique(pinned.begin(), pinned.end()), pinned.end());
  return pinned;
}

// "PT3600S": the exact length of each occurrence, for a series whose own
// wall times readers would read at different instants. In whole seconds
// between the seconds DTSTART and DTEND would name.
char* put_duration(char* at, int64_t start, int64_t end) {
  return fmt::format_to(at, "PT{}S", floor_div(end, 1000) - floor_div(start, 1000));
}

IcsEventView view_of(const IcsEvent& e) {
  return {e.uid,         e.start, e.end,     e.all_day,     e.summary,
          e.description, e.rrule, e.exdates, e.time_of_day, e.pinned};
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
      .time_of_day = {},
      .pinned = {},
  };
}

FeedWindow feed_window(int64_t from, int64_t to) {
  constexpr int64_t kSearchedMs = 10 * 366 * kDayMs;
  FeedWindow window{.from = from, .to = to, .unsteady = {}};
  if (to <= from) return window;
  const int64_t middle = from / 2 + to / 2;
  const int64_t low = std::max(from, sub_ms(middle, kSearchedMs));
  const int64_t high = std::min(to, add_ms(middle, kSearchedMs));
  // A day either side: an occurrence in the window may lie on the wall day
  // of a change just outside it.
  for (const ZoneChange& change : zone_changes(sub_ms(low, kDayMs), add_ms(high, kDayMs))) {
    const int64_t least = std::min(change.before.offset_ms, change.after.offset_ms);
    const int64_t most = std::max(change.before.offset_ms, change.after.offset_ms);
    if (least == most) continue;  // a new name only
    window.unsteady.push_back({add_ms(change.at, least), add_ms(change.at, most), least, most});
  }
  return window;
}

std::vector<IcsEvent> ics_events_of_tasks(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                          int64_t from, int64_t to) {
  return ics_events_of_tasks(tasks, taken_out, feed_window(from, to));
}

std::vector<IcsEvent> ics_events_of_tasks(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                          const FeedWindow& window) {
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
      series.time_of_day = occurrence_time_of_day(*rule, start);
      for (int64_t at : taken)
        if (!occurrence_starts(*rule, start, at, at).empty())
          series.exdates.push_back(at);
      // All-day occurrences are dates, which every reader reads alike.
      if (!task.all_day)
        series.pinned = pinned_occurrences(*rule, start, series.start, *series.time_of_day, taken, window);
      events.push_back(std::move(series));
      continue;
    }
    for (int64_t at : occurrences_overlapping(*rule, start, task.end_at, window.from, window.to, taken)) {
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
  append_escaped(out, value);
  return out;
}

std::string ics_fold_line(std::string_view line) {
  std::string out;
  append_within(out, folded_room(line.size()), [&](char* at) { return put_folded(at, line); });
  return out;
}

std::string ics_date(int64_t instant) {
  std::string out;
  append_within(out, kDateRoom, [&](char* at) { return put_date(at, floor_div(instant, kDayMs)); });
  return out;
}

std::string ics_datetime(int64_t instant) {
  std::string out;
  append_within(out, kWallRoom + 1, [&](char* at) { return put_utc_datetime(at, instant, put_date); });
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

char* IcsFeedWriter::put_day(char* at, int64_t days) {
  if (days != last_day_) {
    last_day_ = days;
    last_date_octets_ = static_cast<size_t>(put_date(last_date_.data(), days) - last_date_.data());
  }
  return put(at, {last_date_.data(), last_date_octets_});
}

char* IcsFeedWriter::put_utc(char* at, int64_t instant) {
  return put_utc_datetime(at, instant, [this](char* day_at, int64_t days) { return put_day(day_at, days); });
}

char* IcsFeedWriter::put_local(char* at, int64_t instant) {
  const LocalTime local = to_local(instant);
  return put_time_of_day(put_day(at, local.day), local.ms_of_day / 1000);
}

char* IcsFeedWriter::put_occurrence(char* at, int64_t instant, std::optional<int64_t> time_of_day) {
  const LocalTime wall = occurrence_wall(instant, time_of_day);
  return put_time_of_day(put_day(at, wall.day), wall.ms_of_day / 1000);
}

char* IcsFeedWriter::put_texts(char* at, std::string_view summary, std::string_view description) {
  at = end_line(at, put_escaped(put(at, "SUMMARY:"), summary));
  if (!is_blank(description)) at = end_line(at, put_escaped(put(at, "DESCRIPTION:"), description));
  return put(at, "STATUS:CONFIRMED\r\nEND:VEVENT\r\n");
}

char* IcsFeedWriter::end_line(char* line, char* end) {
  if (static_cast<size_t>(end - line) > kFirstPieceOctets) {
    fold_scratch_.assign(line, end);
    end = put_folded(line, fold_scratch_);
  }
  return put(end, kCrLf);
}

void IcsFeedWriter::add(const IcsEventView& e) {
  const bool series = !e.rrule.empty();
  if (series && !e.all_day) {
    int64_t low = e.start, high = e.start;
    for (int64_t at : e.exdates) low = std::min(low, at);
    if (!e.pinned.empty()) high = std::max(high, e.pinned.back());
    zone_from_ = zone_from_ ? std::min(*zone_from_, low) : low;
    zone_to_ = zone_to_ ? std::max(*zone_to_, high) : high;
  }
  const std::string_view summary = is_blank(e.summary) ? std::string_view("(无标题)") : e.summary;
  const std::optional<int64_t> length =
      e.end && *e.end > e.start ? std::optional<int64_t>(*e.end - e.start) : std::nullopt;
  // Escaping at most doubles a text; every line with a date holds at most
  // its name, the zone's parameter and the longest date-time.
  const size_t text_octets = 2 * (e.uid.size() + summary.size() + e.description.size());
  const size_t octets = kEventFrameOctets + text_octets + e.rrule.size() +
                        (3 + e.exdates.size()) * (kDatedLineOctets + tzid_.size());
  // A property of the series' local times, named with its zone.
  auto put_zoned = [&](char* at, std::string_view name) { return put(put(put(at, name), tzid_), ":"); };
  // Up to DTSTAMP, the event's start at `stamp` (not the time of writing, so
  // that a feed fetched twice is byte-identical and readers do not see every
  // event as changed); answers where the stamp's date-time is written.
  auto put_head = [&](char* at, int64_t stamp, std::string_view* stamp_text) {
    at = put(at, "BEGIN:VEVENT\r\n");
    at = end_line(at, put_escaped(put(at, "UID:"), e.uid));
    // The line is too short to fold: its date-time stays where it is.
    char* const begin = put(at, "DTSTAMP:");
    char* const end = put_utc(begin, stamp);
    *stamp_text = std::string_view(begin, static_cast<size_t>(end - begin));
    return end_line(at, end);
  };
  append_within(out_, folded_room(octets), [&](char* at) {
    std::string_view stamp_text;
    at = put_head(at, e.start, &stamp_text);
    if (e.all_day) {
      int64_t last = e.end.value_or(e.start);
      if (last < e.start) last = e.start;
      // The local dates the page shows the event on; all-day ends are
      // exclusive: the date after the last day.
      at = end_line(at, put_day(put(at, "DTSTART;VALUE=DATE:"), to_local(e.start).day));
      at = end_line(at, put_day(put(at, "DTEND;VALUE=DATE:"), to_local(last).day + 1));
    } else if (!series) {
      at = end_line(at, put(put(at, "DTSTART:"), stamp_text));
      if (length) at = end_line(at, put_utc(put(at, "DTEND:"), *e.end));
    } else {
      at = end_line(at, put_occurrence(put_zoned(at, "DTSTART"), e.start, e.time_of_day));
      // Readers measure an occurrence's length from DTSTART to DTEND as they
      // read them: where the clock skips or repeats either, the length is
      // written as it is instead.
      if (length && shown_once(occurrence_wall(e.start, e.time_of_day)) && shown_once(to_local(*e.end)))
        at = end_line(at, put_local(put_zoned(at, "DTEND"), *e.end));
      else if (length)
        at = end_line(at, put_duration(put(at, "DURATION:"), e.start, *e.end));
    }
    if (series) {
      at = end_line(at, put(put(at, "RRULE:"), e.rrule));
      for (int64_t excluded : e.exdates) {
        if (e.all_day)
          at = end_line(at, put_day(put(at, "EXDATE;VALUE=DATE:"), to_local(excluded).day));
        else
          at = end_line(at, put_occurrence(put_zoned(at, "EXDATE"), excluded, e.time_of_day));
      }
    }
    return put_texts(at, summary, e.description);
  });
  // Each pinned occurrence replaces the one its wall time names in every
  // reader, whichever instant that reader takes it at.
  for (int64_t at_start : e.pinned) {
    append_within(out_, folded_room(kEventFrameOctets + text_octets + 4 * (kDatedLineOctets + tzid_.size())),
                  [&](char* at) {
                    std::string_view stamp_text;
                    at = put_head(at, at_start, &stamp_text);
                    at = end_line(at, put_occurrence(put_zoned(at, "RECURRENCE-ID"), at_start, e.time_of_day));
                    at = end_line(at, put(put(at, "DTSTART:"), stamp_text));
                    if (length) at = end_line(at, put_utc(put(at, "DTEND:"), add_ms(at_start, *length)));
                    return put_texts(at, summary, e.description);
                  });
  }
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
