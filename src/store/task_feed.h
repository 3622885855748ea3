// task_feed: the iCalendar feed of the live tasks overlapping a window, as
// the export and a share link's whole-calendar feed write it, built in one
// pass while the store reads the rows: no Task is built and no query is made
// per row, so a calendar of ten thousand tasks costs one statement.
//
// What is written, in order: the tasks overlapping [from, to) by start (rows
// that start together in the order they were stored), each as one event; a
// repeating task as its series (domain::ics_events_of_tasks, with the
// occurrences taken out of it). A series that began before the window and
// repeats into it goes in among the rows by its stored start, after the rows
// that start with it. Rows, series and the occurrences taken out of them are
// read in one snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::tasks {

// Which tasks a feed shows, by their visibility and creator.
using FeedFilter =
    std::function<bool(domain::Visibility visibility, std::optional<std::string_view> created_by)>;

// The whole feed of the tasks that `keep` lets through. `zone_name` names the
// computer's zone in the TZID of repeating events. The feed is written into
// `buffer` (emptied first), so that memory written before is used again.
store::Result<std::string> window_feed(pool::PooledConn& conn, int64_t from, int64_t to,
                                       const FeedFilter& keep, std::string_view calendar_name,
                                       std::string_view zone_name, std::string buffer = {});

}  // namespace tamrisk::tasks
