/*
 * Filters log events by target and level and appends each one to a file as a single UTC line.
 * LogFilter::parse turns the directives into a fallback level and a list of target prefixes;
 * init_logging puts two loggers on one FileSink, so they share its lock, file and filter. An event
 * passes its logger's level, then the sink's filter, then LineFormatter and format_log_line.
 * init_logging swaps the logger pointer without a lock, so it has to run before other threads use
 * desktop_log().
 */
#include "desktop/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "domain/ascii.h"

namespace tamrisk::main {
namespace {

using spdlog::level::level_enum;

// Case does not matter. No match gives nullopt, which parse takes as a possible target name in a
// bare item and as an error after "=".
std::optional<level_enum> level_word(std::string_view word) {
  static const std::pair<std::string_view, level_enum> words[] = {
      {"trace", level_enum::trace}, {"debug", level_enum::debug}, {"info", level_enum::info},
      {"warn", level_enum::warn},   {"error", level_enum::err},   {"off", level_enum::off}};
  for (auto [text, level] : words)
    if (domain::ascii_iequals(word, text)) return level;
  return std::nullopt;
}

// INFO and WARN carry a leading space so that each text is five columns wide. Critical falls to
// the default and prints as ERROR.
std::string_view level_text(level_enum level) {
  switch (level) {
    case level_enum::trace:
      return "TRACE";
    case level_enum::debug:
      return "DEBUG";
    case level_enum::info:
      return " INFO";
    case level_enum::warn:
      return " WARN";
    default:
      return "ERROR";
  }
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-';
  });
}

// A target matches a directive naming it or a module path above it.
bool target_matches(std::string_view target, std::string_view prefix) {
  // The "::" test keeps a prefix to whole path parts: "tamrisk" matches "tamrisk::store" but not
  // "tamrisk_desktop".
  return target == prefix || (target.starts_with(prefix) && target.substr(prefix.size()).starts_with("::"));
}

// A message's text as one line: its control bytes but the tab written as
// escapes. Messages carry text from outside (a peer's device id, a mail's
// sender, an error a server sent), which must not start a line of its own.
void append_escaped(std::string& out, std::string_view message) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; the control byte 0x1b comes
    // out as \x1b.
    if ((byte >= 0x20 && byte != 0x7f) || c == '\t') {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      out.append("\\x").push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xf]);
    }
  }
}

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    auto line = format_log_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Writes each formatted line straight to the file under the sink's lock,
// without a buffer, so a crash loses at most the line being written.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of fd: the destructor closes it, so the caller must not.
  FileSink(int fd, LogFilter filter) : fd_(fd), filter_(std::move(filter)) {
    set_formatter(std::make_unique<LineFormatter>());
  }
  ~FileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!filter_.allows(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level)) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    size_t left = line.size();
    // write may take only part of the line; the loop goes on from there, and a call interrupted by
    // a signal is tried again.
    while (left > 0) {
      ssize_t written = ::write(fd_, data, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // the line is lost; nowhere else to say so
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  void flush_() override {}

 private:
  int fd_;
  LogFilter filter_;
};

// Starts with a null sink, so desktop_log() has a logger to return before init_logging. The
// reference result lets init_logging replace it.
std::shared_ptr<spdlog::logger>& desktop_logger() {
  static std::shared_ptr<spdlog::logger> logger =
      std::make_shared<spdlog::logger>(desktop_target, std::make_shared<spdlog::sinks::null_sink_mt>());
  return logger;
}

}  // namespace

// One malformed item rejects the whole list, as does a list with no items; blank items between
// commas are skipped. "info,tamrisk_desktop=debug" sets the fallback to info and adds one target.
// With targets alone the fallback stays at err.
std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  bool any = false;
  size_t start = 0;
  while (start <= directives.size()) {
    auto comma = directives.find(',', start);
    std::string_view item = directives.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? directives.size() + 1 : comma + 1;
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (auto level = level_word(item)) {
        filter.fallback_ = *level;
      } else if (valid_target(item)) {
        // A bare target turns everything of it on.
        filter.targets_.emplace_back(std::string(item), level_enum::trace);
      } else {
        return std::nullopt;
      }
    } else {
      auto target = item.substr(0, equals);
      auto level = level_word(item.substr(equals + 1));
      if (!valid_target(target) || !level) return std::nullopt;
      filter.targets_.emplace_back(std::string(target), *level);
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return filter;
}

level_enum LogFilter::level_for(std::string_view target) const {
  level_enum level = fallback_;
  size_t best = 0;
  for (const auto& [prefix, prefix_level] : targets_) {
    // The >= lets the later of two equal prefixes win: "tamrisk=info,tamrisk=debug" gives debug.
    if (target_matches(target, prefix) && prefix.size() >= best) {
      best = prefix.size();
      level = prefix_level;
    }
  }
  return level;
}

bool LogFilter::allows(std::string_view target, level_enum level) const {
  auto threshold = level_for(target);
  // off is the highest spdlog level, so an event logged at off itself would pass the comparison
  // without the separate test.
  return threshold != level_enum::off && level >= threshold;
}

std::string format_log_line(std::chrono::system_clock::time_point time, level_enum level, std::string_view target,
                            std::string_view message) {
  auto micros = std::chrono::floor<std::chrono::microseconds>(time);
  // Both steps round down, so the fraction is never negative: 0.25 s before the epoch gives second
  // -1 and 750000 microseconds.
  auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>((micros - seconds).count()));
  std::string out = stamp;
  out.append(level_text(level)).append(" ").append(target).append(": ");
  append_escaped(out, message);
  out.push_back('\n');
  return out;
}

// One older file is kept, and the previous tamrisk.log.1 makes way for it. A missing log sets ec
// and ends the call early.
void rotate_log(const std::filesystem::path& logs_dir) {
  std::error_code ec;
  auto current = logs_dir / "tamrisk.log";
  auto size = std::filesystem::file_size(current, ec);
  if (ec || size <= log_rotate_above) return;
  std::filesystem::remove(logs_dir / "tamrisk.log.1", ec);
  std::filesystem::rename(current, logs_dir / "tamrisk.log.1", ec);
}

store::Status init_logging(const std::filesystem::path& data_dir, const Environment& env) {
  auto logs = data_dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  if (ec) return std::unexpected(store::StoreError::io(ec.message()).context("创建日志目录失败 " + logs.string()));
  // Rotation comes before the open, because an open descriptor would follow the renamed file and
  // write to tamrisk.log.1.
  rotate_log(logs);
  auto path = logs / "tamrisk.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(store::StoreError::io(std::strerror(errno)).context("打开日志文件失败 " + path.string()));

  std::optional<LogFilter> filter;
  if (auto directives = env.get("TAMRISK_LOG")) filter = LogFilter::parse(*directives);
  // Covers both an unset variable and a list that does not parse. The built-in list is valid, so
  // filter holds a value below.
  if (!filter) filter = LogFilter::parse(default_log_filter);

  auto sink = std::make_shared<FileSink>(fd, *filter);
  auto desktop = std::make_shared<spdlog::logger>(desktop_target, sink);
  // The logger's own level drops events before they reach the sink; the default list gives debug
  // here and info for the fallback logger.
  desktop->set_level(filter->level_for(desktop_target));
  auto fallback = std::make_shared<spdlog::logger>(default_target, sink);
  fallback->set_level(filter->level_for(default_target));
  desktop_logger() = desktop;
  spdlog::set_default_logger(fallback);
  return {};
}

// Refers to the logger installed at the time of the call; a reference taken before init_logging
// must not be kept past it.
spdlog::logger& desktop_log() { return *desktop_logger(); }

}  // namespace tamrisk::main
