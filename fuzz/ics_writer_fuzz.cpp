// libFuzzer target over the feed writer: events of any texts and times make a
// feed whose line breaks are all CR LF, whose lines fit 75 octets (all but
// the calendar's name, left whole on purpose), and whose UID, SUMMARY and
// DESCRIPTION lines unfold to the texts given, escaped. The writer puts an
// event into room it reserved beforehand, so the sanitizers also catch room
// that was too short.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "domain/clock.h"
#include "domain/ical.h"
#include "domain/validate_text.h"

using namespace tamrisk;

namespace {

// A series' dates stay within decades of now: the VTIMEZONE of a series
// spans them week by week, and a span of aeons would only be slow.
constexpr int64_t kNow = 1'750'000'000'000;
constexpr int64_t kSeriesReach = 40LL * 365 * 86'400'000;

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == ';' || c == ',') out += {'\\', c};
    else if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) std::abort();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string unfolded(std::string text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t fold = text.find("\r\n ", at);
    out.append(text, at, fold == std::string::npos ? std::string::npos : fold - at);
    at = fold == std::string::npos ? text.size() : fold + 3;
  }
  return out;
}

// The lines of `lines` that start with `name`, in order.
std::vector<std::string> named(const std::vector<std::string>& lines, std::string_view name) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.starts_with(name)) found.push_back(line);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight-saving changes, written out so no zone file is read.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string calendar_name = in.ConsumeRandomLengthString(80);
  const std::string zone_name = in.ConsumeRandomLengthString(120);
  std::vector<domain::IcsEvent> events;
  while (events.size() < 8 && in.remaining_bytes() > 0) {
    domain::IcsEvent e;
    e.uid = in.ConsumeRandomLengthString(200);
    e.summary = in.ConsumeRandomLengthString(400);
    e.description = in.ConsumeRandomLengthString(600);
    e.all_day = in.ConsumeBool();
    if (in.ConsumeBool()) {
      // A rule is written as given, and the store gives one line of it.
      for (char c : in.ConsumeRandomLengthString(200))
        if (c != '\r' && c != '\n') e.rrule += c;
      if (e.rrule.empty()) e.rrule = "FREQ=DAILY";
      e.start = in.ConsumeIntegralInRange<int64_t>(kNow - kSeriesReach, kNow + kSeriesReach);
      const size_t excluded = in.ConsumeIntegralInRange<size_t>(0, 12);
      for (size_t i = 0; i < excluded; ++i)
        e.exdates.push_back(in.ConsumeIntegralInRange<int64_t>(kNow - kSeriesReach, kNow + kSeriesReach));
    } else {
      e.start = in.ConsumeIntegral<int64_t>();
    }
    if (in.ConsumeBool())
      e.end = domain::add_ms(e.start, in.ConsumeIntegralInRange<int64_t>(-86'400'000, 40LL * 86'400'000));
    events.push_back(std::move(e));
  }

  domain::IcsFeedWriter writer(calendar_name, zone_name, in.ConsumeIntegralInRange<size_t>(0, 3),
                               std::string(in.ConsumeIntegralInRange<size_t>(0, 300), 'x'),
                               domain::Clock::fixed(kNow));
  for (const domain::IcsEvent& e : events) writer.add(e);
  const std::string feed = std::move(writer).finish();

  for (size_t i = 0; i < feed.size(); ++i) {
    if (feed[i] == '\r' && (i + 1 == feed.size() || feed[i + 1] != '\n')) std::abort();
    if (feed[i] == '\n' && (i == 0 || feed[i - 1] != '\r')) std::abort();
  }
  for (const std::string& line : lines_of(feed))
    if (line.size() > 75 && !line.starts_with("X-WR-CALNAME:")) std::abort();

  const std::vector<std::string> lines = lines_of(unfolded(feed));
  std::vector<std::string> uids, summaries, descriptions;
  for (const domain::IcsEvent& e : events) {
    uids.push_back("UID:" + escaped(e.uid));
    summaries.push_back("SUMMARY:" + (domain::is_blank(e.summary) ? "(无标题)" : escaped(e.summary)));
    if (!domain::is_blank(e.description)) descriptions.push_back("DESCRIPTION:" + escaped(e.description));
  }
  if (named(lines, "UID:") != uids) std::abort();
  if (named(lines, "SUMMARY:") != summaries) std::abort();
  if (named(lines, "DESCRIPTION:") != descriptions) std::abort();
  return 0;
}
