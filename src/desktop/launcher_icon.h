// The launcher icon of the day. Tamrisk's freedesktop launchers (the .desktop
// files on the user's desktop folder and in the user's applications folder)
// show the day of the month like the tray: the day's large image is written
// once as day-NN.png under ${XDG_DATA_HOME:-~/.local/share}/tamrisk/day, and
// the Icon= key of every Tamrisk launcher found is pointed at it.
//
// Only the user's own folders are searched and only regular files are
// changed (a launcher that is a link into a system folder is left alone). A
// launcher is rewritten only when its Icon= differs, through a temporary file
// renamed over it, so a crash never leaves half a launcher. Synchronous; no
// lock is taken, callers do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::main {

// Reads one environment variable; nothing when it is unset or not UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct LauncherPlaces {
  std::filesystem::path icon_folder;
  std::vector<std::filesystem::path> launcher_folders;  // desktop first, then applications
};

// Fails when neither XDG_DATA_HOME nor HOME gives an absolute folder.
std::expected<LauncherPlaces, std::string> launcher_places(const EnvLookup& env);

// What `xdg-user-dir DESKTOP` answers: XDG_DESKTOP_DIR from user-dirs.dirs
// ("$HOME/…" or an absolute path), else $HOME/Desktop. Read without a shell.
std::optional<std::filesystem::path> desktop_folder(const EnvLookup& env);

// The value of `key` in the text of a user-dirs.dirs file, with $HOME
// replaced; nothing when the key is missing or its value is not one of the
// two allowed forms.
std::optional<std::string> user_dirs_value(std::string_view content, std::string_view key,
                                           std::string_view home);

// Regular files named *.desktop (any case) whose stem contains "tamrisk"
// (ASCII letters compared without case), folder by folder, in name order,
// each path once. Folders that cannot be listed are skipped.
std::vector<std::filesystem::path> find_launchers(const std::vector<std::filesystem::path>& folders);

struct IconRewrite {
  enum class Outcome { Unchanged, Rewritten, NotADesktopEntry };
  Outcome outcome;
  std::string content;  // the new text when Rewritten
};

// Points every Icon key of the [Desktop Entry] group at `icon_path` (adding
// one after the group header when there is none); every other byte stays.
IconRewrite rewrite_icon_key(std::string_view content, std::string_view icon_path);

// The icon path as a desktop-entry string value (\\ \n \t \r \s escaped).
std::string desktop_entry_escape(std::string_view value);

// Writes `png` as folder/day-NN.png (making the folder) unless the file
// already holds exactly these bytes, so an unchanged icon is never rewritten.
// The tray's icon files are written the same way, one name per day.
std::expected<std::filesystem::path, std::string> write_day_png(const std::filesystem::path& folder,
                                                                uint32_t day, std::span<const uint8_t> png);

struct DayIconOutcome {
  std::filesystem::path icon_path;
  size_t launchers = 0;  // launchers that now show the day's icon
};

// Writes the day's icon file (when missing or different) and points the
// launchers at it. Fails only when the icon file cannot be placed.
std::expected<DayIconOutcome, std::string> apply_day_icon(uint32_t day, std::span<const uint8_t> png,
                                                          const EnvLookup& env);

// apply_day_icon with the day's large image, and its outcome logged; the
// one-argument form reads the process environment.
void sync_desktop_icon(uint32_t day, const EnvLookup& env);
void sync_desktop_icon(uint32_t day);

// The process environment as an EnvLookup.
EnvLookup process_environment();

}  // namespace tamrisk::main
