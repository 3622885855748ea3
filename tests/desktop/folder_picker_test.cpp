// The folder picker against fake dialogs: small scripts that stand in for
// zenity, found through the search path like the real one.
#include "desktop/folder_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;

// Each test gets a scratch folder at the front of PATH, so a fake dialog named without a slash is
// found there before anything installed. The process id and test name in the folder's name keep
// parallel runs apart, and TearDown puts the old PATH back.
class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tamrisk-picker-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // A fake dialog named `name` that records its arguments and prints `output`.
  void fake_dialog(const std::string& name, const std::string& output, int status) {
    fs::path script = dir_ / name;
    std::ofstream out(script);
    // The output is pasted in as the format of the shell's printf: callers write a doubled
    // backslash so that the script receives backslash-n and printf turns it into a line break. A
    // percent sign or a single quote in it would be read as syntax.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string() << "'\n"
        << "printf '" << output << "'\nexit " << status << "\n";
    // Linux refuses to execute a file that is still open for writing, and part of the text may
    // still sit in the stream's buffer.
    out.close();
    ::chmod(script.c_str(), 0700);
  }

  std::string recorded_args() {
    std::ifstream in(dir_ / "args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(FolderPickerTest, AnswersTheChosenFolderWithoutItsLineBreak) {
  fake_dialog("fake-zenity", "/home/someone/共享 工作区\\n", 0);
  auto picked = pick_folder_on_thread(FolderDialog{"fake-zenity", {}});
  ASSERT_TRUE(picked.has_value()) << picked.error();
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ(**picked, fs::path("/home/someone/共享 工作区"));
  EXPECT_EQ(recorded_args(),
            "--file-selection\n--directory\n--title=选一个文件夹作为共享工作区（挂载任务库）\n");
}

TEST_F(FolderPickerTest, CancelledOrSilentDialogAnswersNothing) {
  // Exit status 1 with nothing printed, a blank line with status 0 and no output with status 0
  // count alike: success holding no folder, not an error.
  for (auto [output, status] : {std::pair{"", 1}, std::pair{" \\n", 0}, std::pair{"", 0}}) {
    fake_dialog("fake-zenity", output, status);
    auto picked = pick_folder(FolderDialog{"fake-zenity", {}});
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_FALSE(picked->has_value()) << "output '" << output << "' status " << status;
  }
}

TEST_F(FolderPickerTest, MissingProgramIsTheCannotShowError) {
  auto picked = spawn_folder_picker(FolderDialog{"no-such-zenity-here", {}})();
  ASSERT_FALSE(picked.has_value());
  EXPECT_TRUE(picked.error().starts_with("打不开系统文件夹对话框：")) << picked.error();
  EXPECT_GT(picked.error().size(), std::string_view("打不开系统文件夹对话框：").size());
}

TEST_F(FolderPickerTest, WithoutDisplayNoDialogStarts) {
  fake_dialog("fake-zenity", "/tmp\\n", 0);
  // The fake would answer /tmp if it ran, so the absent args file shows that the callable's false
  // stops the picker before the program starts.
  auto picked = pick_folder_on_thread(FolderDialog{"fake-zenity", [] { return false; }});
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error(), "打不开系统文件夹对话框：这台电脑上没有图形界面");
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(FolderPickerTest, TwoRequestsAtOnceGetTheirOwnAnswers) {
  fake_dialog("fake-zenity", "/srv/a\\n", 0);
  auto picker = spawn_folder_picker(FolderDialog{"fake-zenity", {}});
  PickResult first, second;
  std::thread a([&] { first = picker(); });
  std::thread b([&] { second = picker(); });
  a.join();
  b.join();
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**first, fs::path("/srv/a"));
  EXPECT_EQ(**second, fs::path("/srv/a"));
}

TEST(DialogAnswerText, ReplacesInvalidUtf8AndTrims) {
  // The bytes e4 b8 begin a three-byte character that the line break cuts off, and together they
  // become one U+FFFD. The bytes ed a0 80 would encode a surrogate, which UTF-8 forbids, so each
  // of the three is replaced separately. Trimming takes the carriage return too.
  struct Case {
    std::string output;
    std::string text;
  } cases[] = {
      {"  /a/b \n", "/a/b"},
      {"/a\xff/b\n", "/a\xEF\xBF\xBD/b"},
      {"/\xe4\xb8\n", "/\xEF\xBF\xBD"},
      {"/桌面\r\n", "/桌面"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_answer_text(c.output), c.text) << c.output;
}

}  // namespace
}  // namespace tamrisk::main
