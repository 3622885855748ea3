// The one writer of every iCalendar feed (RFC 5545): the calendar export and
// the shared-link feeds both map their visible tasks with ics_events_of_tasks
// and hand the list to build_ics_feed. Timed single events are written in
// UTC; every all-day event, single or repeating, in the local dates of the
// computer's zone, the days the page shows it on. Every line ends with
// CR LF, and long content lines are folded at character boundaries.
//
// A repeating task is one event with its RRULE and an EXDATE for each
// occurrence taken out (a detached occurrence is a task of its own). Its
// times are wall-clock times of the computer's zone (TZID, described by one
// VTIMEZONE), so that clients keep its occurrences at the same hour across
// daylight-saving changes. A rule without an RRULE form is written as its
// occurrences in the feed's window, each a single event. An occurrence of a
// timed series whose wall time the clock skips or shows twice is written
// besides as an instance of its own (RECURRENCE-ID at the series' wall time,
// its times in UTC): readers take such a wall time at different instants,
// and only the instance names the one the page shows. Pure functions of
// their arguments, the local zone and the clock; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/clock.h"
#include "domain/recurrence.h"
#include "domain/task.h"

namespace tamrisk::domain {

struct IcsEvent {
  std::string uid;  // the task id followed by "@tamrisk"
  int64_t start = 0;
  std::optional<int64_t> end;
  bool all_day = false;
  std::string summary;
  std::string description;
  // A repeating event: its RRULE value (empty for a single event) and the
  // occurrence starts taken out of it.
  std::string rrule;
  std::vector<int64_t> exdates;
  // A series: the local time of day its occurrences keep (ms after
  // midnight). Its DTSTART and EXDATEs are written at that time on their
  // dates, also on a day whose clock skips it, where the occurrence itself
  // starts later: readers keep the series' time on the other days, and the
  // occurrence there is pinned.
  std::optional<int64_t> time_of_day;
  // A timed series: the occurrence starts written as instances of their
  // own, ascending.
  std::vector<int64_t> pinned;

  bool operator==(const IcsEvent&) const = default;
};

// No event for a task without a start; the task is written as one event,
// its repetition rule left aside.
std::optional<IcsEvent> ics_event_from_item(const Task& task);

// A feed's window [from, to) and the wall times in it that the local clock
// skips or shows twice, found once for all the series of a feed. Only the
// twenty years about the window's middle are searched: a subscriber's
// calendar looks at a few, and the search costs a look-up a week.
struct FeedWindow {
  struct UnsteadyWalls {
    int64_t from, to;                  // local wall times, ms since the local epoch
    int64_t least_offset, most_offset;  // the offsets either side of the change
  };
  int64_t from = 0;
  int64_t to = 0;
  std::vector<UnsteadyWalls> unsteady;
};
FeedWindow feed_window(int64_t from, int64_t to);

// The events of tasks already chosen for a feed, in their order: a task with
// a readable repetition rule becomes its series, or (without an RRULE form)
// its occurrences that overlap [from, to); every other task its one event.
// `taken_out` holds the detached and skipped occurrence starts by task id.
// A series' pinned occurrences are those in the window and its first one.
std::vector<IcsEvent> ics_events_of_tasks(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                          const FeedWindow& window);
std::vector<IcsEvent> ics_events_of_tasks(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                          int64_t from, int64_t to);

// One event as the writer takes it: views of texts that outlive the call.
struct IcsEventView {
  std::string_view uid;
  int64_t start = 0;
  std::optional<int64_t> end;
  bool all_day = false;
  std::string_view summary;
  std::string_view description;
  std::string_view rrule;
  std::span<const int64_t> exdates;
  std::optional<int64_t> time_of_day;
  std::span<const int64_t> pinned;
};

// A feed written event by event into one output buffer, for a caller that
// reads its events one at a time (the export writes its rows as the store
// reads them); build_ics_feed is this over a list.
class IcsFeedWriter {
 public:
  // The feed is written into `buffer`, emptied first: a caller that has
  // memory written before passes it, and its room is kept. `clock` is read
  // once, for how far ahead the local zone is described.
  IcsFeedWriter(std::string_view calendar_name, std::string_view zone_name,
                size_t expected_events = 0, std::string buffer = {}, const Clock& clock = {});
  // Room for a feed of about that many octets, beyond what was reserved.
  void reserve(size_t octets) { out_.reserve(octets); }
  void add(const IcsEventView& event);
  void add(const IcsEvent& event);
  // The whole feed; the writer is spent.
  std::string finish() &&;

 private:
  // Room reserved per expected event: a little more than a task with a short
  // title and note takes, so the buffer is sized once.
  static constexpr size_t kOctetsPerEvent = 320;
  // Each writes at a position with room enough and answers the one after.
  char* put_day(char* at, int64_t days);
  char* put_utc(char* at, int64_t instant);
  char* put_local(char* at, int64_t instant);
  // A series' occurrence: its local date at the series' time of day.
  char* put_occurrence(char* at, int64_t instant, std::optional<int64_t> time_of_day);
  // The lines of an event's texts, from SUMMARY to its end.
  char* put_texts(char* at, std::string_view summary, std::string_view description);
  // Folds the content line [line, end) in place and ends it with CR LF.
  char* end_line(char* line, char* end);

  std::string zone_name_;
  int64_t written_at_ = 0;
  std::string tzid_;  // ";TZID=..." of repeating events
  std::string out_;
  size_t header_end_ = 0;
  std::string fold_scratch_;  // a long line, while it is folded
  // The date written last: the events of a feed come by their start, so the
  // next one most often falls on the same day. No day count is INT64_MIN.
  int64_t last_day_ = INT64_MIN;
  std::array<char, 24> last_date_{};
  size_t last_date_octets_ = 0;
  // The span the VTIMEZONE must cover, once a timed series is written.
  std::optional<int64_t> zone_from_, zone_to_;
};

// The whole feed, events in the given order. `zone_name` names the local
// zone in the TZID of repeating events; the VTIMEZONE that describes it is
// written only when a timed repeating event needs it.
std::string build_ics_feed(const std::vector<IcsEvent>& events, std::string_view calendar_name,
                           std::string_view zone_name = "Local", const Clock& clock = {});

// TEXT escaping: \ ; , become \\ \; \, ; LF becomes \n ; CR is dropped.
std::string ics_escape_text(std::string_view value);

// Cuts a content line longer than 75 octets into pieces of at most 75 (first)
// and 74 (later) octets, never inside a character, joined by CR LF and a space.
std::string ics_fold_line(std::string_view line);

// The UTC date as YYYYMMDD, and YYYYMMDDTHHMMSSZ; instants before 1970 give
// the earlier date (floor division), milliseconds are dropped.
std::string ics_date(int64_t instant);
std::string ics_datetime(int64_t instant);

}  // namespace tamrisk::domain
