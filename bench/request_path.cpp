// The request path of the real program, measured as a new user meets it: the
// program built beside this benchmark runs headless on loopback over a
// temporary data folder, its owner signed in, its calendar made through its
// own routes, and wrk (keep-alive) drives it. Every figure is a ratio whose
// two sides are measured back to back in each round, against a reference
// computed in the same run:
//   - GET /api/auth/me and GET /api/members, 16 clients, against GET
//     /api/health, 16 clients; /api/auth/me with 16 clients against 1 client;
//   - POST /api/tasks, 16 clients, against the same insert done directly:
//     plain sqlite3 on the program's own task table with its indexes, the
//     row the create route writes with the listing text written of it, the
//     store's connection settings, one commit a row, one thread; and the
//     other write routes with 16 clients beside it (a task's patch, a message
//     of its thread, a document version), against the same reference;
//   - GET /api/tasks over one month of a 10,000-task calendar and GET
//     /api/export.ics of that calendar, 1 client, against a naive Python
//     script doing the same work without HTTP (sqlite3 SELECT and json.dumps,
//     a VEVENT written per row) on a compacted copy of the calendar without
//     the program's own list texts; the month with 16 clients against 1
//     client and against the script (one process, as the script is run).
// Printed: the medians of the rounds with each ratio's goal, then every
// measurement with its p50/p99 latency (1 and 16 clients).
// Options: --seconds=S per measurement (default 3), --rounds=N (default 3),
// --program=PATH (default: the tamrisk program beside this benchmark), and
// --compare=PATH, another build measured the same way in the same rounds,
// interleaved with the first, for before-and-after figures; --hold=S, the
// programs kept running S seconds once their calendars are made, their
// addresses and token printed, and nothing measured (for profiling a route).
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_sqlite.h"
#include "bench_support.h"
#include "domain/clock.h"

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
  for (const auto& a : argv) {
    line += line.empty() ? "'" : " '";
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) fail("cannot run " + argv.front());
  std::string out;
  std::array<char, 4096> chunk;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  if (::pclose(pipe) != 0) fail(argv.front() + " failed:\n" + out);
  return out;
}

// One keep-alive connection to 127.0.0.1 that sends a request and reads one
// answer with a Content-Length body.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect failed");
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct Answer {
    int status = 0;
    std::string body;
  };

  Answer call(const std::string& method, const std::string& target, const std::string& token,
              const std::string& json = {}) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    if (!json.empty())
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
    request += "\r\n" + json;
    for (size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) fail("send failed");
      sent += static_cast<size_t>(n);
    }
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    Answer answer;
    answer.status = std::atoi(buffer_.c_str() + 9);
    std::string head = buffer_.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    auto at = head.find("content-length:");
    if (at == std::string::npos) fail("an answer without Content-Length");
    const size_t length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
    while (buffer_.size() < head_end + 4 + length) fill();
    answer.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return answer;
  }

 private:
  void fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) fail("the connection closed");
    buffer_.append(chunk, static_cast<size_t>(n));
  }

  int fd_;
  std::string buffer_;
};

std::string json_text_field(const std::string& body, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex("\"" + key + "\":\"([^\"]*)\""))) return {};
  return m[1];
}

// The real program on a data folder of its own, headless, on an ephemeral
// port, with its owner signed in.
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
    const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start " + path);
    wait_ready();
    Client client(port_);
    auto a = client.call("POST", "/api/auth/bootstrap", {},
                         R"({"email":"owner@example.org","displayName":"Owner","password":"bench-password-0"})");
    token_ = json_text_field(a.body, "token");
    if (a.status != 200 || token_.empty()) fail("bootstrap answered " + std::to_string(a.status) + ": " + a.body);
  }
  ~Program() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url(std::string_view target) const { return fmt::format("http://127.0.0.1:{}{}", port_, target); }
  const std::string& token() const { return token_; }
  fs::path database() const { return folder_ / "data" / "tamrisk.db"; }

 private:
  void wait_ready() {
    const fs::path log = folder_ / "data" / "logs" / "tamrisk.log";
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

  fs::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
  std::string token_;
};

// The 10,000-task calendar, made through the program's routes as its users
// make one: members, then tasks (a third with two participants), a few of
// them weekly series that began before the calendar.
void fill_calendar(const Program& program, int64_t first) {
  Client client(program.port());
  std::vector<std::string> members;
  for (int m = 0; m < kMembers; ++m) {
    auto a = client.call("POST", "/api/members", program.token(), fmt::format(R"({{"displayName":"成员 {}"}})", m));
    members.push_back(json_text_field(a.body, "id"));
    if (a.status != 200 || members.back().empty()) fail("member: " + a.body);
  }
  std::atomic<int> next{0};
  std::vector<std::thread> fillers;
  for (int f = 0; f < 4; ++f)
    fillers.emplace_back([&] {
      Client mine(program.port());
      for (int n; (n = next++) < kCalendarSize;) {
        const bool series = n < kSeries;
        const int64_t start = series ? first - (30 + n) * kDay : first + n * kSpacing;
        std::string body = fmt::format(R"({{"title":"日程 {}","note":"基准日历里的一条活动","startAt":{},"endAt":{})",
                                       n, start, start + 45 * kMinute);
        if (n % 3 == 0) body += fmt::format(R"(,"participants":["{}","{}"])", members[0], members[1]);
        auto a = mine.call("POST", "/api/tasks", program.token(), body + "}");
        if (a.status != 200) fail("task: " + a.body);
        if (!series) continue;
        auto patched = mine.call("PATCH", "/api/tasks/" + json_text_field(a.body, "id"), program.token(),
                                 R"({"recurringRule":"FREQ=WEEKLY"})");
        if (patched.status != 200) fail("series: " + patched.body);
      }
    });
  for (auto& f : fillers) f.join();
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
// fails the benchmark. A body is sent with `method`; a "#" in it becomes a
// number no other request of the run sends, for writes that must differ.
Measured wrk(const fs::path& folder, const std::string& url, int clients, double seconds,
             const std::string& token, const std::string& post_body = {},
             const std::string& method = "POST") {
  std::vector<std::string> argv = {"wrk", fmt::format("-t{}", std::min(clients, 4)),
                                   fmt::format("-c{}", clients), fmt::format("-d{}s", std::max(1L, std::lround(seconds))),
                                   "--latency"};
  if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
  if (!post_body.empty()) {
    const fs::path script = folder / "post.lua";
    std::ofstream(script) << "wrk.method = \"" << method << "\"\n"
                          << "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                          << "local body = '" << post_body << "'\n"
                          << "local threads = 0\n"
                          << "function setup(thread) threads = threads + 1; thread:set(\"tid\", threads) end\n"
                          << "local n = 0\n"
                          << "function request()\n"
                          << "  n = n + 1\n"
                          << "  local text = body:gsub(\"#\", tostring(tid) .. \"-\" .. tostring(n))\n"
                          << "  return wrk.format(nil, nil, nil, text)\n"
                          << "end\n";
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

// The calendar the naive script reads: a copy of the program's, without the
// texts the program keeps beside each task for its lists (their column and
// its index) and compacted, so that the script reads the rows as a database
// without them holds them and is not slowed by what only the program uses.
fs::path script_calendar(const fs::path& database, const fs::path& folder) {
  const fs::path copy = folder / "script-calendar.db";
  run_command({"sqlite3", database.string(), ".backup \"" + copy.string() + "\""});
  const bool listed =
      run_command({"sqlite3", copy.string(),
                   "SELECT COUNT(*) FROM pragma_table_info('task') WHERE name = 'listing'"})
          .starts_with("1");
  if (listed)
    run_command({"sqlite3", copy.string(), "DROP INDEX IF EXISTS idx_task_unlisted; ALTER TABLE task DROP COLUMN listing;"});
  run_command({"sqlite3", copy.string(), "VACUUM;"});
  return copy;
}

double naive(const fs::path& script, const fs::path& database, const std::string& mode, int64_t from,
             int64_t to, double seconds) {
  return std::stod(run_command({"python3", script.string(), database.string(), mode,
                                std::to_string(from), std::to_string(to), fmt::format("{}", seconds)}));
}

struct Figure {
  std::string what;
  std::string ours;
  std::string reference;
  double goal;        // none when 0: a figure shown beside the others
  bool keep = false;  // a goal already met that must stay met
};

// The measurements of a round, in an order that keeps each ratio's two sides
// next to each other; the bare and naive baselines are the same for every
// build measured.
const std::vector<std::string> kOrder = {"health16", "me16",    "me1",     "members16", "same",        "post16",
                                         "post1",    "patch16", "thread16", "docsave16", "month1", "naive_month",
                                         "month16",  "export1", "naive_export"};
bool is_baseline(const std::string& name) { return name == "same" || name.starts_with("naive"); }

const std::vector<Figure> kFigures = {
    {"GET /api/auth/me, 16 clients vs GET /api/health, 16 clients", "me16", "health16", 0.7, true},
    {"GET /api/auth/me, 16 clients vs 1 client", "me16", "me1", 4, true},
    {"GET /api/members, 16 clients vs GET /api/health, 16 clients", "members16", "health16", 0.3},
    {"POST /api/tasks, 16 clients vs the same insert, a commit a row", "post16", "same", 2.0},
    {"PATCH /api/tasks/{id}, 16 clients vs the same insert", "patch16", "same", 0},
    {"POST /api/tasks/{id}/session, 16 clients vs the same insert", "thread16", "same", 0},
    {"POST /api/docs/{id}/versions, 16 clients vs the same insert", "docsave16", "same", 0},
    {"GET /api/tasks one month, 1 client vs the naive script", "month1", "naive_month", 10},
    {"GET /api/export.ics, 1 client vs the naive script", "export1", "naive_export", 10},
    {"GET /api/tasks one month, 16 clients vs 1 client", "month16", "month1", 4, true},
    {"GET /api/tasks one month, 16 clients vs the naive script", "month16", "naive_month", 30, true},
};

const std::map<std::string, std::string> kLabels = {
    {"health16", "GET /api/health, 16 clients"},  {"me1", "GET /api/auth/me, 1 client"},
    {"me16", "GET /api/auth/me, 16 clients"},     {"members16", "GET /api/members, 16 clients"},
    {"post1", "POST /api/tasks, 1 client"},       {"post16", "POST /api/tasks, 16 clients"},
    {"month1", "GET /api/tasks month, 1 client"}, {"month16", "GET /api/tasks month, 16 clients"},
    {"export1", "GET /api/export.ics, 1 client"}, {"same", "the same insert directly, one thread"},
    {"patch16", "PATCH /api/tasks/{id}, 16 clients"},
    {"thread16", "POST /api/tasks/{id}/session, 16 clients"},
    {"docsave16", "POST /api/docs/{id}/versions, 16 clients"},
    {"naive_month", "naive script, the month"},   {"naive_export", "naive script, the export"},
};

// One build under measurement: an instance holding the calendar for the
// reads and one taking the creates, so that the creates never change what
// the reads answer.
struct Subject {
  Subject(const fs::path& binary, const fs::path& folder, int64_t first)
      : name(binary.string()), reading(binary, folder / "reading"), writing(binary, folder / "writing") {
    fill_calendar(reading, first);
  }

  std::string name;
  Program reading;
  Program writing;
  // The writing instance's task that the patches and messages go to, and
  // its document.
  std::string task_id;
  std::string doc_id;
  std::map<std::string, std::vector<Measured>> seen;
  std::vector<std::vector<double>> ratios = std::vector<std::vector<double>>(kFigures.size());

  double median_of(const std::string& key, double Measured::*field) const {
    std::vector<double> values;
    for (const auto& m : seen.at(key)) values.push_back(m.*field);
    return bench::median(values);
  }
};

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  double seconds = 3;
  int rounds = 3;
  int hold = 0;
  std::vector<fs::path> programs = {fs::read_symlink("/proc/self/exe").parent_path() / "tamrisk"};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) seconds = std::max(1, std::atoi(argv[i] + 10));
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (arg.starts_with("--program=")) programs[0] = std::string(arg.substr(10));
    if (arg.starts_with("--compare=")) programs.push_back(std::string(arg.substr(10)));
    if (arg.starts_with("--hold=")) hold = std::max(1, std::atoi(argv[i] + 7));
  }
  for (const auto& p : programs)
    if (!fs::exists(p)) fail(p.string() + " is missing");

  bench::TempFolder work{"tamrisk-request-path"};
  const fs::path script = work.path / "naive.py";
  std::ofstream(script) << kNaiveScript;
  const int64_t first = domain::Clock::system().now_ms() - 180 * kDay;
  std::vector<std::unique_ptr<Subject>> subjects;
  for (size_t i = 0; i < programs.size(); ++i)
    subjects.push_back(std::make_unique<Subject>(programs[i], work.path / std::to_string(i), first));

  const int64_t month_from = first + 120 * kDay;
  const int64_t month_to = month_from + 30 * kDay;
  const std::string month = fmt::format("/api/tasks?from={}&to={}", month_from, month_to);
  const std::string new_task = R"({"title":"基准任务","startAt":1772640000000,"endAt":1772643600000})";
  for (const auto& s : subjects) {
    Client client(s->reading.port());
    auto listed = client.call("GET", month, s->reading.token());
    auto feed = client.call("GET", "/api/export.ics", s->reading.token());
    if (listed.status != 200 || feed.status != 200) fail("the calendar's reads failed");
    size_t events = 0;
    for (size_t at = 0; (at = feed.body.find("BEGIN:VEVENT", at)) != std::string::npos; ++at) ++events;
    if (events < kCalendarSize) fail("the export lost tasks");
    fmt::print("{}: the month answers {} tasks in {} KiB; the export {} events in {:.1f} MiB\n", s->name,
               std::count(listed.body.begin(), listed.body.end(), '{'), listed.body.size() / 1024, events,
               feed.body.size() / 1048576.0);
    Client writer(s->writing.port());
    auto created = writer.call("POST", "/api/tasks", s->writing.token(), new_task);
    s->task_id = json_text_field(created.body, "id");
    if (created.status != 200 || s->task_id.empty()) fail("create failed");
    auto doc = writer.call("POST", "/api/tasks/" + s->task_id + "/docs", s->writing.token(), R"({"name":"说明"})");
    s->doc_id = json_text_field(doc.body, "id");
    if (doc.status != 200 || s->doc_id.empty()) fail("document failed: " + doc.body);
  }
  if (hold > 0) {
    for (const auto& s : subjects)
      fmt::print("{}: pid {}, {} and {}, Authorization: Bearer {}\n", s->name, s->reading.pid(),
                 s->reading.url(month), s->reading.url("/api/export.ics"), s->reading.token());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(hold));
    return 0;
  }

  bench::TempFolder bare_folder{"tamrisk-request-path-bare"};
  if (!bench::open_store(bare_folder)) fail("open_store failed");
  sqlite3* bare_db = bench::open_bare(bench::store_path(bare_folder));
  if (!bare_db) fail("bare open failed");
  // An account id of the length the program writes as the creator.
  const std::string creator = domain::new_id();
  const fs::path calendar_db = script_calendar(subjects.front()->reading.database(), work.path);

  auto baseline = [&](const std::string& name, double s) -> Measured {
    if (name == "same") {
      const double rows = bench::listed_inserts_per_second(bare_db, s, creator);
      if (rows < 0) fail(sqlite3_errmsg(bare_db));
      return {rows};
    }
    if (name == "naive_month") return {naive(script, calendar_db, "month", month_from, month_to, s)};
    return {naive(script, calendar_db, "export", 0, 0, s)};
  };
  auto measure = [&](const Subject& subject, const std::string& name, double s) -> Measured {
    const Program& reading = subject.reading;
    const std::string& token = reading.token();
    if (name == "health16") return wrk(work.path, reading.url("/api/health"), 16, s, {});
    if (name == "me1" || name == "me16")
      return wrk(work.path, reading.url("/api/auth/me"), name == "me1" ? 1 : 16, s, token);
    if (name == "members16") return wrk(work.path, reading.url("/api/members"), 16, s, token);
    if (name == "month1" || name == "month16")
      return wrk(work.path, reading.url(month), name == "month1" ? 1 : 16, s, token);
    if (name == "export1") return wrk(work.path, reading.url("/api/export.ics"), 1, s, token);
    const Program& writing = subject.writing;
    if (name == "patch16")
      return wrk(work.path, writing.url("/api/tasks/" + subject.task_id), 16, s, writing.token(),
                 R"({"note":"改过的备注 #"})", "PATCH");
    if (name == "thread16")
      return wrk(work.path, writing.url("/api/tasks/" + subject.task_id + "/session"), 16, s, writing.token(),
                 R"({"body":"讨论里的一条消息 #"})");
    if (name == "docsave16")
      return wrk(work.path, writing.url("/api/docs/" + subject.doc_id + "/versions"), 16, s, writing.token(),
                 R"({"text":"说明的一版 #"})");
    const int clients = name == "post1" ? 1 : 16;
    return wrk(work.path, writing.url("/api/tasks"), clients, s, writing.token(), new_task);
  };

  // A second of load on every route first, so that no figure is measured
  // while a program's threads, connections and caches are still cold.
  for (const auto& s : subjects)
    for (const auto& name : {"health16", "me16", "members16", "post16", "patch16", "thread16", "docsave16", "month16",
                             "export1"})
      measure(*s, name, 1);

  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, Measured> shared;
    std::vector<std::map<std::string, Measured>> now(subjects.size());
    for (const auto& name : kOrder) {
      if (is_baseline(name)) {
        shared[name] = baseline(name, seconds);
        continue;
      }
      for (size_t i = 0; i < subjects.size(); ++i) now[i][name] = measure(*subjects[i], name, seconds);
    }
    for (size_t i = 0; i < subjects.size(); ++i) {
      now[i].insert(shared.begin(), shared.end());
      for (const auto& [name, m] : now[i]) subjects[i]->seen[name].push_back(m);
      for (size_t f = 0; f < kFigures.size(); ++f)
        subjects[i]->ratios[f].push_back(now[i][kFigures[f].ours].per_second /
                                         now[i][kFigures[f].reference].per_second);
    }
    fmt::print("round {} of {} done\n", round + 1, rounds);
  }
  sqlite3_close_v2(bare_db);

  fmt::print("\nratios, medians of {} rounds{}\n", rounds,
             subjects.size() > 1 ? " (first the program, then the compared build)" : "");
  for (size_t f = 0; f < kFigures.size(); ++f) {
    const Figure& fig = kFigures[f];
    const double ratio = bench::median(subjects.front()->ratios[f]);
    std::string line = fmt::format("{:<64} {:>7.2f}x", fig.what, ratio);
    for (size_t i = 1; i < subjects.size(); ++i) line += fmt::format(" {:>7.2f}x", bench::median(subjects[i]->ratios[f]));
    if (fig.goal == 0) {
      fmt::print("{}\n", line);
      continue;
    }
    fmt::print("{}  goal {:>4.1f}x  {}\n", line, fig.goal, ratio >= fig.goal ? (fig.keep ? "kept" : "met") : "NOT MET");
  }
  for (const auto& s : subjects) {
    fmt::print("\n{:<40} {:>10} {:>10} {:>10}   {}\n", "each measurement (medians)", "per_s", "p50_us", "p99_us",
               s->name);
    for (const auto& name : kOrder) {
      const bool timed = !is_baseline(name);
      fmt::print("{:<40} {:>10.0f} {:>10} {:>10}\n", kLabels.at(name), s->median_of(name, &Measured::per_second),
                 timed ? fmt::format("{:.0f}", s->median_of(name, &Measured::p50_us)) : "",
                 timed ? fmt::format("{:.0f}", s->median_of(name, &Measured::p99_us)) : "");
    }
  }
  return 0;
}
