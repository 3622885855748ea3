// Our own small iCalendar reader: line unfolding, BEGIN/END nesting, and for
// each content line its property name (upper-cased) and its value text exactly
// as written (no unescaping, parameters kept apart). The import's rules depend
// on these raw texts, so nothing is rewritten or dropped.
//
// Text without a VCALENDAR, an END that does not close the open component, a
// component left open at the end, or nesting deeper than kMaxDepth is refused
// with a message. Lines outside any component and lines without a colon are
// passed over. Pure; safe on any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tamrisk::ics
