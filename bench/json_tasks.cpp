// Decoding and encoding a 1,000-task JSON array (the answer of GET
// /api/tasks), with our reader and writer and, on the same document in the
// same run, with nlohmann-json as the reference. After the runs the ratios
// (nlohmann time / our time; above 1 means we are faster) are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/task_json.h"

namespace {

using tamrisk::domain::Task;

// Compares two JSON implementations on one generated document. The sample tasks are encoded once
// by our writer, and both readers decode that same text; the encoding runs each start from an
// equal list of tasks. main first checks that both readers produce equal tasks, then runs the
// benchmarks through a reporter that remembers their times, and prints the ratios from those. The
// nlohmann side is mapped by hand, key by key, so it has to change together with the task's JSON
// form.
std::vector<Task> sample_tasks() {
  std::vector<Task> tasks;
  for (int i = 0; i < 1000; ++i) {
    Task t;
    // Adding i to a twelve-digit number keeps the last group at twelve digits, so all ids have the
    // same length.
    t.id = "0190a1b2-c3d4-7e5f-8a9b-" + std::to_string(100000000000 + i);
    if (i % 3 == 0) t.project_id = "project-" + std::to_string(i % 7);
    // Odd tasks carry multi-byte text and even ones quotes that must be escaped, so both string
    // paths of a reader and writer are exercised.
    t.title = i % 2 ? "周会：讨论下季度计划 #" + std::to_string(i) : "Review \"draft\" v" + std::to_string(i);
    t.note = i % 4 ? "" : "带上资料\n第二行\t缩进";
    // The LL suffix is needed: for i = 999 the product is 3,596,400,000, which does not fit in a
    // 32-bit int.
    t.start_at = 1700000000000 + i * 3600000LL;
    t.end_at = *t.start_at + 1800000;
    t.all_day = i % 10 == 0;
    // The remainder is used directly as the enumerator's value, so a modulus must not exceed the
    // number of enumerators. The same holds for kind, origin and visibility.
    t.status = static_cast<tamrisk::domain::TaskStatus>(i % 4);
    t.kind = static_cast<tamrisk::domain::TaskKind>(i % 7);
    if (i % 2) t.assignee_id = "member-" + std::to_string(i % 5);
    // Every third task keeps an empty list, which task_to leaves out of the text.
    if (i % 3) t.participants = {"member-1", "member-2", "member-" + std::to_string(i % 9)};
    if (i % 5) t.color = "#2383E2";
    t.origin = static_cast<tamrisk::domain::TaskOrigin>(i % 3);
    t.visibility = static_cast<tamrisk::domain::Visibility>(i % 3);
    t.version = 1 + i % 13;
    t.created_at = 1690000000000 + i;
    t.updated_at = 1690000000000 + 2 * i;
    if (i % 6 == 0) {
      t.meeting_no = "987654321";
      t.meeting_url = "https://meetings.example/j/987654321";
    }
    if (i % 4 == 1) {
      t.place = "北京市海淀区中关村大街 " + std::to_string(i) + " 号";
      // The small step gives each place its own digits: i = 5 yields 116.310366 and 39.99277.
      t.lng = 116.310316 + i * 1e-5;
      t.lat = 39.992820 - i * 1e-5;
    }
    if (i % 8 == 0) t.recurring_rule = "FREQ=WEEKLY;BYDAY=MO";
    t.place_fuzzy = i % 9 == 0;
    if (i % 2 == 0) t.created_by = "user-" + std::to_string(i % 3);
    tasks.push_back(std::move(t));
  }
  return tasks;
}

// Encoded on the first call and kept for the life of the process. main makes that call before any
// benchmark runs, so the encoding is never timed with a decode.
const std::string& document() {
  static const std::string text = tamrisk::json::encode_text(sample_tasks());
  return text;
}

// The nlohmann side: the same 27 keys, the same omissions.
template <class E>
E enum_from(const nlohmann::json& j, const auto& words) {
  // Borrows the string without copying it, and throws when the value is not a string.
  const std::string& w = j.get_ref<const std::string&>();
  // The position in the list becomes the enumerator, so the words must stand in the enum's order:
  // a match at index 2 gives the value 2.
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == w) return static_cast<E>(i);
  throw std::runtime_error("unknown variant");
}

template <class T>
void opt_from(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  // A missing key and an explicit null both mean no value, which lets this read the keys task_to
  // omits as well as those it writes as null.
  if (it == j.end() || it->is_null()) out.reset();
  else out = it->get<T>();
}

// Keys read with at() are required, and a missing one throws. The others may be absent and then
// leave the field empty or at its default. Keys are looked up by name, so their order in the text
// does not matter.
Task task_from(const nlohmann::json& j) {
  using namespace tamrisk::domain;
  Task t;
  t.id = j.at("id").get<std::string>();
  opt_from(j, "projectId", t.project_id);
  t.title = j.at("title").get<std::string>();
  t.note = j.at("note").get<std::string>();
  opt_from(j, "startAt", t.start_at);
  opt_from(j, "endAt", t.end_at);
  t.all_day = j.at("allDay").get<bool>();
  t.status = enum_from<TaskStatus>(j.at("status"), kTaskStatusWords);
  t.kind = enum_from<TaskKind>(j.at("kind"), kTaskKindWords);
  opt_from(j, "assigneeId", t.assignee_id);
  if (auto it = j.find("participants"); it != j.end()) t.participants = it->get<std::vector<std::string>>();
  opt_from(j, "color", t.color);
  t.origin = enum_from<TaskOrigin>(j.at("origin"), kTaskOriginWords);
  t.visibility = enum_from<Visibility>(j.at("visibility"), kVisibilityWords);
  t.version = j.at("version").get<int64_t>();
  t.created_at = j.at("createdAt").get<int64_t>();
  t.updated_at = j.at("updatedAt").get<int64_t>();
  opt_from(j, "meetingNo", t.meeting_no);
  opt_from(j, "meetingUrl", t.meeting_url);
  opt_from(j, "place", t.place);
  opt_from(j, "lng", t.lng);
  opt_from(j, "lat", t.lat);
  opt_from(j, "recurringRule", t.recurring_rule);
  opt_from(j, "recurrenceParent", t.recurrence_parent);
  opt_from(j, "recurrenceOccurrence", t.recurrence_occurrence);
  if (auto it = j.find("placeFuzzy"); it != j.end()) t.place_fuzzy = it->get<bool>();
  opt_from(j, "createdBy", t.created_by);
  return t;
}

// nlohmann::ordered_json keeps insertion order, as the text form needs.
template <class T>
nlohmann::ordered_json opt_to(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The order of these assignments is the order of keys in the text, which main compares with our
// writer's output. Some empty fields are written as null through opt_to, while the ones behind an
// if are left out entirely; moving a field from one group to the other changes the text.
nlohmann::ordered_json task_to(const Task& t) {
  using tamrisk::domain::to_word;
  nlohmann::ordered_json j;
  j["id"] = t.id;
  j["projectId"] = opt_to(t.project_id);
  j["title"] = t.title;
  j["note"] = t.note;
  j["startAt"] = opt_to(t.start_at);
  j["endAt"] = opt_to(t.end_at);
  j["allDay"] = t.all_day;
  j["status"] = std::string(to_word(t.status));
  j["kind"] = std::string(to_word(t.kind));
  j["assigneeId"] = opt_to(t.assignee_id);
  if (!t.participants.empty()) j["participants"] = t.participants;
  if (t.color) j["color"] = *t.color;
  j["origin"] = std::string(to_word(t.origin));
  j["visibility"] = std::string(to_word(t.visibility));
  j["version"] = t.version;
  j["createdAt"] = t.created_at;
  j["updatedAt"] = t.updated_at;
  j["meetingNo"] = opt_to(t.meeting_no);
  j["meetingUrl"] = opt_to(t.meeting_url);
  j["place"] = opt_to(t.place);
  j["lng"] = opt_to(t.lng);
  j["lat"] = opt_to(t.lat);
  if (t.recurring_rule) j["recurringRule"] = *t.recurring_rule;
  if (t.recurrence_parent) j["recurrenceParent"] = *t.recurrence_parent;
  if (t.recurrence_occurrence) j["recurrenceOccurrence"] = *t.recurrence_occurrence;
  j["placeFuzzy"] = t.place_fuzzy;
  if (t.created_by) j["createdBy"] = *t.created_by;
  return j;
}

void BM_DecodeTasks_Ours(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The size check catches a reader that stops early, which would otherwise look fast.
    auto tasks = tamrisk::json::decode<std::vector<Task>>(text);
    if (!tasks || tasks->size() != 1000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(tasks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeTasks_Nlohmann(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // Parsing builds a generic tree first, and the loop below turns it into tasks. Both steps are
    // timed, because our reader also ends with a vector of tasks.
    auto j = nlohmann::json::parse(text);
    std::vector<Task> tasks;
    tasks.reserve(j.size());
    for (const auto& e : j) tasks.push_back(task_from(e));
    if (tasks.size() != 1000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(tasks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_EncodeTasks_Ours(benchmark::State& state) {
  const std::vector<Task> tasks = sample_tasks();
  for (auto _ : state) {
    std::string out = tamrisk::json::encode_text(tasks);
    benchmark::DoNotOptimize(out);
  }
}

void BM_EncodeTasks_Nlohmann(benchmark::State& state) {
  const std::vector<Task> tasks = sample_tasks();
  for (auto _ : state) {
    // Building the tree is timed along with dump(), since our writer goes from the same tasks
    // straight to text.
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& t : tasks) j.push_back(task_to(t));
    std::string out = j.dump();
    benchmark::DoNotOptimize(out);
  }
}

// main looks the results up by these function names, so renaming one means changing its string
// there too.
BENCHMARK(BM_DecodeTasks_Ours);
BENCHMARK(BM_DecodeTasks_Nlohmann);
BENCHMARK(BM_EncodeTasks_Ours);
BENCHMARK(BM_EncodeTasks_Nlohmann);

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    // The base class still prints the usual table.
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char* what, const std::string& ours, const std::string& theirs) const {
    auto a = times_.find(ours), b = times_.find(theirs);
    // A benchmark that a command-line filter left out has no time, and then no ratio is printed.
    // The last test avoids dividing by zero.
    if (a == times_.end() || b == times_.end() || a->second <= 0) return;
    // With 2 ms for ours and 5 ms for nlohmann this prints 2.50x. Both times must be in the same
    // unit, which holds as no registration sets one.
    std::printf("%s: nlohmann/ours = %.2fx\n", what, b->second / a->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The two sides must agree on the document before their speeds mean anything.
  {
    auto ours = tamrisk::json::decode<std::vector<Task>>(document());
    auto j = nlohmann::json::parse(document());
    std::vector<Task> theirs;
    for (const auto& e : j) theirs.push_back(task_from(e));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& t : theirs) out.push_back(task_to(t));
    // Different tasks would make the comparison meaningless, so the program ends before any
    // benchmark runs.
    if (!ours || *ours != theirs) {
      std::fprintf(stderr, "the two readers disagree on the document\n");
      return 1;
    }
    // A difference in the text alone is only reported, since the same number can be written with
    // different digits.
    if (out.dump() != document()) std::fprintf(stderr, "note: nlohmann's text differs from ours (float digits)\n");
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The times exist only after the runs have finished, so the ratios come last.
  reporter.print_ratio("decode 1,000 tasks", "BM_DecodeTasks_Ours", "BM_DecodeTasks_Nlohmann");
  reporter.print_ratio("encode 1,000 tasks", "BM_EncodeTasks_Ours", "BM_EncodeTasks_Nlohmann");
  benchmark::Shutdown();
  return 0;
}
