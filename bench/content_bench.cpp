// Content-store speed: storing a blob (hash, flushed write, rename, folder
// flush) beside a plain `cp` of the same file, and listing large folders the
// way a mount does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "store/blob.h"
#include "store/mount.h"

namespace {

namespace stdfs = std::filesystem;
using namespace tamrisk;

// Measures the content store against real files under one temporary folder per process, which is
// created on first use and removed at exit. The blob benchmark times each put with its own clock
// as well as the library's, so that it can report the ratio to a cp run while the library's timer
// is paused. The two mount benchmarks build their folders once, before their loops, and then read
// them again in each iteration.
stdfs::path bench_root() {
  static stdfs::path root = [] {
    stdfs::path p = stdfs::temp_directory_path() / ("tamrisk-content-bench-" + std::to_string(::getpid()));
    stdfs::remove_all(p);
    stdfs::create_directories(p);
    // The handler is registered while root is still being initialised, so it runs after root has
    // been destroyed. That is why it builds the path again instead of using root.
    std::atexit([] { stdfs::remove_all(stdfs::temp_directory_path() / ("tamrisk-content-bench-" + std::to_string(::getpid()))); });
    return p;
  }();
  return root;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  // Keeps the low byte of each draw. The fixed seed gives the same bytes, and so the same blob
  // hash, in every run.
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

void BM_PutBlob(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string content = random_bytes(size, 7);
  const stdfs::path source = bench_root() / ("source-" + std::to_string(size));
  // The temporary stream closes at the end of this statement, so the file is complete before cp
  // reads it.
  std::ofstream(source, std::ios::binary) << content;
  const stdfs::path data = bench_root() / "data";
  const std::string cp_command = "cp '" + source.string() + "' '" + (bench_root() / "copy").string() + "'";

  double put_seconds = 0, cp_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A blob is written once: every round needs an empty blob folder.
    stdfs::remove_all(data);
    state.ResumeTiming();
    // The library's timer cannot be read per part, so a second clock collects the put time for the
    // ratio below.
    auto start = std::chrono::steady_clock::now();
    auto hash = files::put_blob(data, content);
    put_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!hash) state.SkipWithError(hash.error().full_text().c_str());

    state.PauseTiming();
    // The library's timer is paused here, so cp counts only in cp_seconds, which includes starting
    // the shell and the process.
    start = std::chrono::steady_clock::now();
    if (std::system(cp_command.c_str()) != 0) state.SkipWithError("cp failed");
    cp_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["cp_ms"] = 1000 * cp_seconds / static_cast<double>(state.iterations());
  // Above 1 means the put is slower than cp: 0.30 s of puts against 0.10 s of copies gives 3.
  state.counters["put_vs_cp"] = cp_seconds > 0 ? put_seconds / cp_seconds : 0;
}
// The sizes are 1 MiB and 64 MiB. Real time is used because waiting for the disk takes no CPU
// time.
BENCHMARK(BM_PutBlob)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// 25 folders of 1,000 files: the mount-time scan stops counting at 20,000.
const stdfs::path& tree_25k() {
  static stdfs::path tree = [] {
    stdfs::path t = bench_root() / "tree";
    for (int d = 0; d < 25; ++d) {
      stdfs::path sub = t / ("folder-" + std::to_string(d));
      stdfs::create_directories(sub);
      // 999 files and their folder make 1,000 entries, and 25 such folders make 25,000.
      for (int f = 0; f < 999; ++f) std::ofstream(sub / ("File " + std::to_string(f) + ".txt")) << f;
    }
    return t;
  }();
  return tree;
}

// One folder of 25,000 entries: the live listing has no limit.
const stdfs::path& flat_25k() {
  static stdfs::path flat = [] {
    stdfs::path t = bench_root() / "flat";
    stdfs::create_directories(t);
    for (int f = 0; f < 25'000; ++f) std::ofstream(t / ("Entry-" + std::to_string(f))) << f;
    return t;
  }();
  return flat;
}

void BM_MountScanTree25k(benchmark::State& state) {
  // The first call creates the files, so it has to stay outside the timed loop.
  const stdfs::path& tree = tree_25k();
  for (auto _ : state) {
    auto scan = mount::scan_folder(tree);
    if (!scan) state.SkipWithError(scan.error().full_text().c_str());
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_MountScanTree25k)->Unit(benchmark::kMillisecond);

void BM_MountListFolder25k(benchmark::State& state) {
  const std::string root = flat_25k().string();
  for (auto _ : state) {
    auto listing = mount::list_entries(root, "");
    if (!listing) state.SkipWithError(listing.error().full_text().c_str());
    benchmark::DoNotOptimize(listing);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 25'000));
}
BENCHMARK(BM_MountListFolder25k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
