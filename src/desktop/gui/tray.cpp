/*
 * Turns tray menu entries into GTK widgets and routes the user's choice back into the app.
 * build_tray makes the menu first, then the indicator, its image and its visible state. Each
 * entry's id travels as object data from make_tray_menu to item_chosen, which passes it to
 * on_tray_menu. set_tray_day_image serves the first build as well as later changes, and needs
 * app.tray to be set.
 */
#include "desktop/gui/tray.h"

#include <spdlog/spdlog.h>

#include "desktop/day_images.h"
#include "desktop/gui/bridge.h"
#include "desktop/gui/main_window.h"
#include "desktop/live_segment.h"

namespace tamrisk::main {
namespace {

constexpr const char* kItemIdKey = "tamrisk-item-id";

void item_chosen(GtkMenuItem* item, gpointer data) {
  auto* app = static_cast<App*>(data);
  // The string belongs to the item; an item without one is reported as an empty id.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  on_tray_menu(*app, id ? id : "");
}

// The three calls cover a hidden window, a minimised one and one behind others.
void show_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

}  // namespace

// Modifiers are cut off the front one at a time until the key is left: "Ctrl+Shift+," becomes
// "<Control><Shift>comma". For "Ctrl++" the first plus sits at 4 of 6 characters, so "Ctrl" is
// cut; the plus that remains ends the text and is taken as the key, giving "<Control>plus". An
// unrecognised modifier adds nothing.
std::string gtk_accelerator(std::string_view accelerator) {
  if (accelerator.empty()) return {};
  std::string out;
  while (true) {
    auto plus = accelerator.find('+');
    // A trailing "+" is the key itself ("Ctrl++").
    if (plus == std::string_view::npos || plus + 1 == accelerator.size()) break;
    std::string_view modifier = accelerator.substr(0, plus);
    if (modifier == "Ctrl" || modifier == "CmdOrCtrl" || modifier == "CommandOrControl") {
      out += "<Control>";
    } else if (modifier == "Shift") {
      out += "<Shift>";
    } else if (modifier == "Alt") {
      out += "<Alt>";
    } else if (modifier == "Super") {
      out += "<Super>";
    }
    accelerator.remove_prefix(plus + 1);
  }
  // GTK's parser looks keys up by name, so punctuation has to be spelled out.
  static constexpr std::pair<std::string_view, std::string_view> kKeyNames[] = {
      {",", "comma"}, {".", "period"}, {"+", "plus"}, {"-", "minus"}, {"/", "slash"}, {";", "semicolon"}};
  for (auto [key, name] : kKeyNames) {
    if (accelerator == key) return out + std::string(name);
  }
  return out + std::string(accelerator);
}

// The returned menu carries a floating reference: the caller must sink it or hand it to the
// indicator.
std::expected<GtkWidget*, std::string> make_tray_menu(App& app, const std::vector<TrayMenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.kind == TrayMenuEntry::Kind::Separator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      // The id is copied because the widget can outlive the entries; g_free releases the copy
      // along with the item.
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      if (std::string accelerator = gtk_accelerator(entry.accelerator); !accelerator.empty()) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        // A key of 0 means the text did not parse. Setting the label only displays the shortcut;
        // no accelerator group is involved, so it binds no key.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); key != 0 && GTK_IS_ACCEL_LABEL(label))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
      }
      // The handler receives the App by address, so the App must outlive the menu.
      if (entry.enabled) g_signal_connect(item, "activate", G_CALLBACK(item_chosen), &app);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

std::expected<void, std::string> set_tray_day_image(App& app, uint32_t day) {
  if (!app.tray) return std::unexpected(std::string("托盘图标不在了"));
  // The file has to exist before the indicator is told its name, since the host loads it from the
  // theme path.
  auto written = write_day_png(app.tray_icon_folder, day, small_day_png(day));
  if (!written) return std::unexpected(written.error());
  app_indicator_set_icon_theme_path(app.tray, app.tray_icon_folder.c_str());
  // The icon name is the file name without its extension: "day-07.png" is passed as "day-07".
  app_indicator_set_icon_full(app.tray, written->stem().c_str(), "Tamrisk");
  return {};
}

std::expected<void, std::string> build_tray(App& app) {
  // Without a store the menu is built as if there were no live segment.
  auto segment = app.store ? tray_live_segment(*app.store) : std::nullopt;
  spdlog::info("{}", tray_segment_log_line(segment));
  auto menu = make_tray_menu(app, tray_menu_entries(segment));
  if (!menu) return std::unexpected(menu.error());

  uint32_t day = today_day_of_month();
  // The image must decode (fixed data); decoding stops the program otherwise.
  (void)decode_small_day_image(day);
  // The first six characters of "day-07.png" are the icon name "day-07".
  app.tray = app_indicator_new(("tamrisk-" + std::string(kTrayIconId)).c_str(), day_png_name(day).substr(0, 6).c_str(),
                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!app.tray) return std::unexpected(std::string("托盘图标建不起来"));
  app_indicator_set_title(app.tray, std::string(kTrayTooltip).c_str());
  // A failed image write is logged and the set-up goes on, so the menu stays reachable.
  if (auto image = set_tray_day_image(app, day); !image) spdlog::warn("换托盘图标失败：{}", image.error());
  // AppIndicator always opens the menu on a click, the left one included.
  app_indicator_set_menu(app.tray, GTK_MENU(*menu));
  // A new indicator starts passive, which hides it; it is activated last, once icon and menu are
  // in place.
  app_indicator_set_status(app.tray, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void on_tray_menu(App& app, std::string_view item_id) {
  switch (tray_action(item_id)) {
    case TrayAction::Show:
      if (GtkWindow* window = app.window(kMainWindowLabel)) show_window(window);
      return;
    case TrayAction::Settings: {
      GtkWindow* window = app.window(kMainWindowLabel);
      if (!window) return;
      show_window(window);
      // The event and the script below are separate routes to the page: if the event fails, the
      // script still runs.
      if (auto sent = emit_app_event(app, kOpenSettingsEvent, "null"); !sent)
        spdlog::warn("通知前端打开设置失败：{}", sent.error());
      if (app.main_view)
        webkit_web_view_evaluate_javascript(app.main_view, std::string(kOpenSettingsScript).c_str(), -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      return;
    }
    case TrayAction::Quit:
      app.quit(0);
      return;
    case TrayAction::Unhandled:
      spdlog::debug("未处理的托盘菜单项：{}", item_id);
      return;
  }
}

}  // namespace tamrisk::main
