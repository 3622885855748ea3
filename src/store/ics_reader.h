// Our own small iCalendar reader: line unfolding, BEGIN/END nesting, and for
// each content line its property name (upper-cased) and its value text exactly
// as written (no unescaping, parameters kept apart). The import's rules depend
// on these raw texts, so nothing is rewritten or dropped.
//
// Text without a VCALENDAR, an END that does not close the open component, a
// component left open at the end, or nesting deeper than kMaxDepth is refused
// with a message. Lines outside any component and lines without a colon are
// passed over. Pure; safe on any thread.
//
// On top of it, the event reader of subscribed calendars: the VEVENTs of a
// feed as SubscribedEvent records, with zone-less times read in the fixed
// local offset (minutes east of UTC).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store_error.h"

namespace tamrisk::ics {

struct IcsProperty {
  std::string name;    // upper-case
  std::string params;  // the raw text between the name and the colon, without the leading ';'
  std::string value;   // raw, as written after the first unquoted colon
};

struct IcsComponent {
  std::string name;  // upper-case, e.g. "VEVENT"
  std::vector<IcsProperty> properties;  // in file order
  std::vector<IcsComponent> children;   // in file order

  // The first property of that (upper-case) name, or null.
  const IcsProperty* find(std::string_view upper_name) const;
};

inline constexpr size_t kMaxDepth = 32;

// The VCALENDAR components of the text, in file order.
std::expected<std::vector<IcsComponent>, std::string> read_calendars(std::string_view text);

// ---- reading a feed

struct SubscribedEvent {
  std::string uid;    // UID, or "synth-<start_ms>-<title>" without one
  std::string title;  // SUMMARY as written, or "(无标题)" without one
  int64_t start_ms = 0;
  std::optional<int64_t> end_ms;
  bool all_day = false;

  bool operator==(const SubscribedEvent&) const = default;
};

// The events with a readable DTSTART, in file order; other components are
// skipped. Fails with "不是合法的 iCalendar 文件：<reason>".
store::Result<std::vector<SubscribedEvent>> parse_events(std::string_view text, int32_t offset_minutes);
// As above with the offset of TAMRISK_TZ.
store::Result<std::vector<SubscribedEvent>> parse_events(std::string_view text);

// A DATE (midnight in the offset, all-day) or DATE-TIME (UTC with a final
// upper-case Z, else in the offset) value; none when unreadable. Fields are
// not range-checked: month 13 is January of the next year.
std::optional<std::pair<int64_t, bool>> parse_ics_time(std::string_view value,
                                                      int32_t offset_minutes);
// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// Two to four ASCII digits as a number.
std::optional<int64_t> parse_digits(std::string_view text);

}  // namespace tamrisk::ics
