// The calendar feeds read back by independent iCalendar readers, as
// subscribers' calendar programs read them: python3-icalendar with
// recurring_ical_events ("python"), ical.js ("icaljs", tests/ics_readers,
// installed by the build), and RFC 5545 to the letter ("dateutil": local
// times resolved as the standard says, by the zone database, repetitions
// expanded by dateutil). Each gives the events it sees as repeating and
// every occurrence start in a window, so a test compares what a subscriber
// would be shown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace tamrisk::testing {

struct FeedReading {
  std::set<std::string> recurring;                      // UIDs of repeating events
  std::set<std::pair<std::string, int64_t>> starts;     // (UID, occurrence start ms)
  // Occurrences shown more than once: a subscriber sees each of them twice.
  std::set<std::pair<std::string, int64_t>> doubled;

  // The occurrence starts of one UID.
  std::set<int64_t> starts_of(const std::string& uid) const {
    std::set<int64_t> out;
    for (const auto& [u, at] : starts)
      if (u == uid) out.insert(at);
    return out;
  }
};

inline std::filesystem::path ics_readers_dir() {
  return std::filesystem::path(TAMRISK_SOURCE_DIR) / "tests" / "ics_readers";
}

// Runs one reader over the feed; the test fails when the reader cannot run.
inline FeedReading read_feed_with(const std::string& reader, const std::string& feed, int64_t from,
                                  int64_t to) {
  FeedReading reading;
  const auto file = std::filesystem::temp_directory_path() /
                    ("tamrisk-feed-" + std::to_string(::getpid()) + "-" + reader + ".ics");
  std::ofstream(file, std::ios::binary) << feed;
  std::string command;
  if (reader == "python" || reader == "dateutil") {
    command = "/usr/bin/python3 " + (ics_readers_dir() / (reader == "python" ? "read.py" : "read_rfc.py")).string();
  } else {
    if (!std::filesystem::exists(ics_readers_dir() / "node_modules" / "ical.js")) {
      ADD_FAILURE() << "ical.js is missing (the build installs it into tests/ics_readers)";
      return reading;
    }
    command = "node " + (ics_readers_dir() / "read.mjs").string();
  }
  command += " " + file.string() + " " + std::to_string(from) + " " + std::to_string(to) + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << reader << " could not read the feed:\n" << output;
    if (status != 0) output.clear();
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  std::filesystem::remove(file);
  std::istringstream lines(output);
  for (std::string word, rest; lines >> word >> rest;) {
    if (word == "recurring")
      reading.recurring.insert(rest);
    else if (!reading.starts.emplace(word, std::stoll(rest)).second)
      reading.doubled.emplace(word, std::stoll(rest));
  }
  return reading;
}

}  // namespace tamrisk::testing
