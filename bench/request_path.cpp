// The request path of the real program, measured as a new user meets it: the
// program built beside this benchmark runs headless on loopback over a
// temporary data folder with a signed-in owner, and wrk (keep-alive) drives
// it. Every figure is a ratio measured back to back in each round, against a
// reference computed in the same run:
//   - GET /api/auth/me and GET /api/members, 16 clients, against GET
//     /api/health, 16 clients; /api/auth/me with 16 clients against 1 client;
//   - POST /api/tasks, 16 clients, against bare sqlite3 inserting the same
//     row with the same connection settings, one commit a row, one thread;
//   - GET /api/tasks over one month of a 10,000-task calendar and GET
//     /api/export.ics of that calendar, 1 client, against a naive Python
//     script doing the same work without HTTP (sqlite3 SELECT and json.dumps,
//     a VEVENT written per row); the month with 16 clients against 1 client.
// The medians of the rounds are printed with the goal of each ratio, and the
// p50/p99 latency of every measurement with 1 and 16 clients.
// Options: --seconds=S per measurement (default 3), --rounds=N (default 3),
// --program=PATH (default: the tamrisk program beside this one).
#include <fmt/format.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_sqlite.h"
#include "bench_support.h"
#include "domain/clock.h"
#include "store/members.h"
#include "store/tasks.h"

extern char** environ;

namespace {

using namespace tamrisk;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 86'400'000;
constexpr int kCalendarSize = 10'000;
// 10,000 starts this far apart fill about a year, some 840 of them a month.
constexpr int64_t kSpacing = 51 * kMinute;
constexpr int kSeries = 24;
constexpr int kMembers = 8;
constexpr const char* kReadyMarker = "中心服务就绪 → http://";

[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "request_path: {}\n", why);
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv`, answers its standard output and fails the benchmark unless it
// exits 0.
std::string run_command(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + ("'" + a + "'");
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) fail("cannot run " + argv.front());
  std::string out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  if (::pclose(pipe) != 0) fail(argv.front() + " failed:\n" + out);
  return out;
}

// The real program on one data folder, headless, on an ephemeral port.
class Program {
 public:
  Program(const fs::path& binary, const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder / "home");
    std::vector<std::string> env = {
        "TAMRISK_DATA=" + (folder / "data").string(), "TAMRISK_LISTEN=127.0.0.1:0",
        "TAMRISK_HEADLESS=1", "HOME=" + (folder / "home").string(), "PATH=/usr/bin:/bin",
        "TZ=Asia/Shanghai"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = binary.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      fail("cannot start " + path);
    posix_spawn_file_actions_destroy(&actions);
    const fs::path log = folder / "data" / "logs" / "tamrisk.log";
    for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
      std::string text = read_file(log);
      auto at = text.find(kReadyMarker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        std::string address = text.substr(at + std::strlen(kReadyMarker));
        address = address.substr(0, address.find('\n'));
        port_ = std::atoi(address.substr(address.rfind(':') + 1).c_str());
        return;
      }
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) fail("the program ended during start-up:\n" + text);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fail("the program did not become ready");
  }
  ~Program() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  std::string url(std::string_view target) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, target);
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
};

struct Answer {
  int status = 0;
  std::string body;
};

// One request through curl, for setting up and for checking answers.
Answer call(const std::string& method, const std::string& url, const std::string& token = {},
            const std::string& json = {}) {
  std::vector<std::string> argv = {"curl", "-s", "-X", method, "-w", "\n%{http_code}", url};
  if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
  if (!json.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", json});
  std::string out = run_command(argv);
  auto cut = out.rfind('\n');
  return {std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

std::string json_text_field(const std::string& body, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return {};
  return m[1];
}

// The 10,000-task calendar, written into the store before the program first
// opens it: every task shared, a third of them with two participants, and a
// few weekly series that began before the calendar's first day.
void fill_calendar(const bench::TempFolder& where, const fs::path& database, int64_t first) {
  pool::StoreOptions options;
  options.protector = std::make_shared<platform::UserKeyProtector>(where.path / "fill.key");
  options.secrets = std::make_shared<keys::AppSecrets>();
  auto store = pool::open_store(database.string(), options);
  if (!store) fail(store.error().full_text());
  auto conn = pool::write_conn(*store);
  if (!conn) fail("write_conn failed");
  auto tx = sqlite::Transaction::begin(conn->conn());
  if (!tx) fail("begin failed");
  for (int m = 0; m < kMembers; ++m) {
    std::string id = fmt::format("member-{}", m);
    if (!members::insert(*conn, {id, fmt::format("成员 {}", m), domain::MemberKind::Human, "#2383E2", true, false}))
      fail("member insert failed");
  }
  auto add = [&](domain::Task task, bool with_people) {
    task.note = "基准日历里的一条活动";
    task.visibility = domain::Visibility::Shared;
    task.created_at = task.updated_at = first;
    if (!tasks::insert(*conn, task)) fail("calendar insert failed");
    if (with_people && !tasks::replace_participants(*conn, task.id, {"member-0", "member-1"}))
      fail("participants failed");
  };
  for (int n = 0; n < kCalendarSize - kSeries; ++n) {
    domain::Task task;
    task.id = fmt::format("cal-{:05}", n);
    task.title = fmt::format("日程 {}", n);
    task.start_at = first + n * kSpacing;
    task.end_at = *task.start_at + 45 * kMinute;
    add(std::move(task), n % 3 == 0);
  }
  for (int n = 0; n < kSeries; ++n) {
    domain::Task task;
    task.id = fmt::format("series-{:02}", n);
    task.title = fmt::format("每周例会 {}", n);
    task.start_at = first - (30 + n) * kDay;
    task.end_at = *task.start_at + 60 * kMinute;
    task.recurring_rule = "FREQ=WEEKLY";
    add(std::move(task), true);
  }
  if (!tx->commit()) fail("commit failed");
}

// The naive script the calendar reads are compared with: Python's sqlite3
// and json modules, no HTTP, the month's rows as JSON objects or a VEVENT per
// row of the whole calendar, repeated for a number of seconds.
constexpr const char* kNaiveScript = R"py(
import json, sqlite3, sys, time
path, mode, start, end, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
cols = ["id", "projectId", "title", "note", "startAt", "endAt", "allDay", "status", "kind",
        "assigneeId", "color", "origin", "visibility", "version", "createdAt", "updatedAt",
        "meetingNo", "meetingUrl", "place", "lng", "lat", "placeFuzzy", "recurringRule",
        "recurrenceParent", "recurrenceOccurrence", "createdBy"]
select = ("SELECT id, project_id, title, note, start_at, end_at, all_day, status, kind, assignee_id,"
          " color, origin, visibility, version, created_at, updated_at, meeting_no, meeting_url,"
          " place, lng, lat, place_fuzzy, recurring_rule, recurrence_parent, recurrence_occurrence,"
          " created_by FROM task WHERE deleted_at IS NULL")
def stamp(ms):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(ms / 1000))
def month():
    rows = db.execute(select + " AND start_at IS NOT NULL AND start_at < ? AND"
                      " COALESCE(end_at, start_at + 1800000) > ? ORDER BY start_at", (end, start))
    return json.dumps([dict(zip(cols, r)) for r in rows], ensure_ascii=False)
def export():
    out = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//naive//EN"]
    for r in db.execute(select + " ORDER BY created_at"):
        out += ["BEGIN:VEVENT", "UID:" + r[0] + "@naive", "DTSTAMP:" + stamp(r[15])]
        if r[4] is not None:
            out.append("DTSTART:" + stamp(r[4]))
        if r[5] is not None:
            out.append("DTEND:" + stamp(r[5]))
        out += ["SUMMARY:" + r[2], "DESCRIPTION:" + r[3], "END:VEVENT"]
    out.append("END:VCALENDAR")
    return "\r\n".join(out) + "\r\n"
work = month if mode == "month" else export
done, began = 0, time.monotonic()
while time.monotonic() - began < seconds:
    work()
    done += 1
print(done / (time.monotonic() - began))
)py";

struct Measured {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

double to_microseconds(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, std::regex(R"(([0-9.]+)(us|ms|s))"))) fail("wrk latency " + text);
  double value = std::stod(m[1]);
  return m[2] == "us" ? value : m[2] == "ms" ? value * 1e3 : value * 1e6;
}

// wrk with keep-alive connections for `seconds`; any answer that is not 2xx
// fails the benchmark.
Measured wrk(const fs::path& folder, const std::string& url, int clients, double seconds,
             const std::string& token, const std::string& post_body = {}) {
  std::vector<std::string> argv = {"wrk", fmt::format("-t{}", std::min(clients, 4)),
                                   fmt::format("-c{}", clients), fmt::format("-d{:.1f}s", seconds),
                                   "--latency"};
  if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
  if (!post_body.empty()) {
    const fs::path script = folder / "post.lua";
    std::ofstream(script) << "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = \"application/json\"\n"
                          << "wrk.body = '" << post_body << "'\n";
    argv.insert(argv.end(), {"-s", script.string()});
  }
  argv.push_back(url);
  const std::string out = run_command(argv);
  if (out.find("Non-2xx") != std::string::npos) fail(url + " gave error answers under load:\n" + out);
  std::smatch m;
  Measured result;
  if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) fail("wrk output:\n" + out);
  result.per_second = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(\n\s+50%\s+(\S+))"))) result.p50_us = to_microseconds(m[1]);
  if (std::regex_search(out, m, std::regex(R"(\n\s+99%\s+(\S+))"))) result.p99_us = to_microseconds(m[1]);
  return result;
}

double naive(const fs::path& script, const fs::path& database, const std::string& mode, int64_t from,
             int64_t to, double seconds) {
  return std::stod(run_command({"python3", script.string(), database.string(), mode,
                                std::to_string(from), std::to_string(to), fmt::format("{}", seconds)}));
}

// Bare sqlite3 inserts for `seconds`, each its own commit, on a file the
// store made.
double bare_inserts(sqlite3* db, double seconds) {
  static int64_t n = 0;
  int rows = 0;
  const auto began = Clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    const int64_t at = 1'772'640'000'000 + n * kMinute;
    if (bench::insert_bare_task(db, fmt::format("bare-{}", n++), at) != SQLITE_DONE) fail(sqlite3_errmsg(db));
    ++rows;
  }
  return rows / std::chrono::duration<double>(Clock::now() - began).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Figure {
  std::string what;
  std::string ours;
  std::string reference;
  double goal;
  bool keep = false;  // a goal already met that must stay met
};

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  double seconds = 3;
  int rounds = 3;
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "tamrisk";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) seconds = std::max(0.5, std::atof(argv[i] + 10));
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (arg.starts_with("--program=")) program = std::string(arg.substr(10));
  }
  if (!fs::exists(program)) fail(program.string() + " is missing");

  bench::TempFolder work{"tamrisk-request-path"};
  const fs::path script = work.path / "naive.py";
  std::ofstream(script) << kNaiveScript;

  // The reading instance holds the calendar; the writing one takes the
  // creates, so that they never change what the reads answer.
  const int64_t first = domain::now_ms() - 180 * kDay;
  const fs::path reading_folder = work.path / "reading";
  const fs::path calendar_db = reading_folder / "data" / "tamrisk.db";
  fill_calendar(work, calendar_db, first);
  Program reading(program, reading_folder);
  Program writing(program, work.path / "writing");

  auto owner = [](const Program& p) {
    Answer a = call("POST", p.url("/api/auth/bootstrap"), {},
                    R"({"email":"owner@example.org","displayName":"Owner","password":"bench-password-0"})");
    std::string token = json_text_field(a.body, "token");
    if (a.status != 200 || token.empty()) fail("bootstrap answered " + std::to_string(a.status) + ": " + a.body);
    return token;
  };
  const std::string read_token = owner(reading);
  const std::string write_token = owner(writing);

  const int64_t month_from = first + 120 * kDay;
  const int64_t month_to = month_from + 30 * kDay;
  const std::string month = fmt::format("/api/tasks?from={}&to={}", month_from, month_to);
  {
    Answer listed = call("GET", reading.url(month), read_token);
    Answer feed = call("GET", reading.url("/api/export.ics"), read_token);
    if (listed.status != 200 || feed.status != 200) fail("the calendar's reads failed");
    size_t events = 0;
    for (size_t at = 0; (at = feed.body.find("BEGIN:VEVENT", at)) != std::string::npos; ++at) ++events;
    if (events < kCalendarSize) fail("the export lost tasks");
    fmt::print("calendar: {} tasks; the month answers {} tasks in {} KiB; the export {} events in {:.1f} MiB\n",
               kCalendarSize, std::count(listed.body.begin(), listed.body.end(), '{'),
               listed.body.size() / 1024, events, feed.body.size() / 1048576.0);
  }
  const std::string new_task = R"({"title":"基准任务","startAt":1772640000000,"endAt":1772643600000})";
  if (call("POST", writing.url("/api/tasks"), write_token, new_task).status != 200) fail("create failed");

  bench::TempFolder bare_folder{"tamrisk-request-path-bare"};
  if (!bench::open_store(bare_folder)) fail("open_store failed");
  sqlite3* bare_db = bench::open_bare(bench::store_path(bare_folder));
  if (!bare_db) fail("bare open failed");

  using Run = std::function<Measured(double)>;
  auto load = [&](const Program& p, std::string target, int clients, std::string token,
                  std::string body = {}) -> Run {
    return [&work, url = p.url(target), clients, token, body](double s) {
      return wrk(work.path, url, clients, s, token, body);
    };
  };
  std::map<std::string, Run> measurements = {
      {"health16", load(reading, "/api/health", 16, {})},
      {"me1", load(reading, "/api/auth/me", 1, read_token)},
      {"me16", load(reading, "/api/auth/me", 16, read_token)},
      {"members16", load(reading, "/api/members", 16, read_token)},
      {"post1", load(writing, "/api/tasks", 1, write_token, new_task)},
      {"post16", load(writing, "/api/tasks", 16, write_token, new_task)},
      {"bare", [&](double s) { return Measured{bare_inserts(bare_db, s)}; }},
      {"month1", load(reading, month, 1, read_token)},
      {"month16", load(reading, month, 16, read_token)},
      {"naive_month",
       [&](double s) { return Measured{naive(script, calendar_db, "month", month_from, month_to, s)}; }},
      {"export1", load(reading, "/api/export.ics", 1, read_token)},
      {"naive_export", [&](double s) { return Measured{naive(script, calendar_db, "export", 0, 0, s)}; }},
  };
  // The order of a round keeps each ratio's two sides next to each other.
  const std::vector<std::string> order = {"health16", "me16",        "me1",     "members16",
                                          "bare",     "post16",      "post1",   "month1",
                                          "naive_month", "month16",  "export1", "naive_export"};
  const std::vector<Figure> figures = {
      {"GET /api/auth/me, 16 clients vs GET /api/health, 16 clients", "me16", "health16", 0.4},
      {"GET /api/auth/me, 16 clients vs 1 client", "me16", "me1", 4},
      {"GET /api/members, 16 clients vs GET /api/health, 16 clients", "members16", "health16", 0.3},
      {"POST /api/tasks, 16 clients vs bare sqlite3, one commit a row", "post16", "bare", 1.0},
      {"GET /api/tasks one month, 1 client vs the naive script", "month1", "naive_month", 10},
      {"GET /api/export.ics, 1 client vs the naive script", "export1", "naive_export", 10},
      {"GET /api/tasks one month, 16 clients vs 1 client", "month16", "month1", 4, true},
  };

  // A second of load on every route first, so that no figure is measured
  // while the program's threads, connections and caches are still cold.
  for (const auto& name : {"health16", "me16", "members16", "post16", "month16", "export1"})
    measurements[name](1);

  std::map<std::string, std::vector<Measured>> seen;
  std::vector<std::vector<double>> ratios(figures.size());
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Measured> now;
    for (const auto& name : order) now[name] = measurements[name](seconds);
    for (const auto& [name, m] : now) seen[name].push_back(m);
    for (size_t f = 0; f < figures.size(); ++f)
      ratios[f].push_back(now[figures[f].ours].per_second / now[figures[f].reference].per_second);
    fmt::print("round {} of {} done\n", round + 1, rounds);
  }
  sqlite3_close_v2(bare_db);

  auto median_of = [&](const std::string& name, double Measured::*field) {
    std::vector<double> values;
    for (const auto& m : seen[name]) values.push_back(m.*field);
    return median(values);
  };
  fmt::print("\n{:<64} {:>10} {:>10} {:>8} {:>8}  {}\n", "figure (medians of " + std::to_string(rounds) + " rounds)",
             "ours/s", "ref/s", "ratio", "goal", "");
  for (size_t f = 0; f < figures.size(); ++f) {
    const Figure& fig = figures[f];
    const double ratio = median(ratios[f]);
    fmt::print("{:<64} {:>10.0f} {:>10.0f} {:>7.2f}x {:>6.1f}x  {}\n", fig.what,
               median_of(fig.ours, &Measured::per_second), median_of(fig.reference, &Measured::per_second), ratio,
               fig.goal, ratio >= fig.goal ? (fig.keep ? "kept" : "met") : "NOT MET");
  }
  fmt::print("\n{:<40} {:>10} {:>10} {:>10}\n", "latency (medians)", "per_s", "p50_us", "p99_us");
  for (const auto& name : order) {
    if (name == "bare" || name.starts_with("naive")) continue;
    fmt::print("{:<40} {:>10.0f} {:>10.0f} {:>10.0f}\n", name, median_of(name, &Measured::per_second),
               median_of(name, &Measured::p50_us), median_of(name, &Measured::p99_us));
  }
  return 0;
}
