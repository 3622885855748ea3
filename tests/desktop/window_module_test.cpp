// The window module is loaded only to open a window: a headless run never
// maps the toolkit, and a module that is missing, broken or cannot reach a
// display leaves the program serving headless.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/window_module.h"
#include "process_support.h"

namespace process_test {
namespace {

TEST(WindowModule, IsLookedForBesideTheProgramThenInTheLibraryFolder) {
  auto places = tamrisk::main::window_module_places("/opt/tamrisk/bin/tamrisk");
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0], "/opt/tamrisk/bin/libtamrisk_gui.so");
  EXPECT_EQ(places[1], "/opt/tamrisk/lib/tamrisk/libtamrisk_gui.so");
  EXPECT_TRUE(tamrisk::main::window_module_places("").empty());
}

#ifdef TAMRISK_WINDOW_MODULE

// The toolkit's libraries and our module, as they appear in /proc/<pid>/maps.
const char* const kToolkitLibraries[] = {"libgtk-3", "libwebkit2gtk", "libjavascriptcore", "libayatana-appindicator",
                                         "libnotify", "libtamrisk_gui"};

std::string mapped_files(pid_t pid) { return file_bytes("/proc/" + std::to_string(pid) + "/maps"); }

TEST(WindowModule, AHeadlessRunNeverMapsTheToolkitEvenWithTheModuleBesideIt) {
  ProgramRun run;
  fs::copy_file(TAMRISK_WINDOW_MODULE, run.program_dir() / tamrisk::main::kWindowModuleFile);
  run.set_env("DISPLAY", ":0");  // headless is asked for all the same
  run.start_and_wait();
  auto maps = mapped_files(run.pid());
  ASSERT_NE(maps.find("/tamrisk"), std::string::npos);
  for (const char* library : kToolkitLibraries) EXPECT_EQ(maps.find(library), std::string::npos) << library;
  EXPECT_EQ(run.stop(), 0);
}

struct ModuleCase {
  const char* name;
  const char* module;  // "real", "broken" or "none" beside the program
  const char* logged;
};

class WindowModuleFallback : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(WindowModuleFallback, GoesOnHeadlessAndStopsCleanly) {
  const ModuleCase& c = GetParam();
  ProgramRun run;
  fs::path beside = run.program_dir() / tamrisk::main::kWindowModuleFile;
  if (std::string(c.module) == "real") fs::copy_file(TAMRISK_WINDOW_MODULE, beside);
  if (std::string(c.module) == "broken") std::ofstream(beside) << "not a shared object";
  run.unset_env("TAMRISK_HEADLESS");
  run.set_env("DISPLAY", ":97");  // no X server answers there
  run.start_and_wait();
  EXPECT_NE(run.log().find(c.logged), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("GTK 启动不了"), std::string::npos);
  EXPECT_FALSE(http_get(run.bound_address(), "/api/health").body.empty());
  // The toolkit's own threads pass the stop signal on: an orderly exit.
  EXPECT_EQ(run.stop(), 0) << run.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Modules, WindowModuleFallback,
    ::testing::Values(ModuleCase{"Missing", "none", "窗口模块加载不了：找不到 libtamrisk_gui.so"},
                      ModuleCase{"Broken", "broken", "窗口模块加载不了："},
                      ModuleCase{"NoDisplay", "real", "中心服务就绪"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace process_test
