// OutsideEnv: the process environment of a test that calls outside services,
// pinned for as long as the object lives and put back afterwards. HOME is a
// fresh temporary folder (so the default key files are the test's own), the
// proxy is off, every key variable is unset, and every service base points
// at the given base (a FakeOutside) or at 127.0.0.1:9, where nothing
// answers, so no test can reach the network. set()/unset() change single
// variables on top; everything is restored in reverse order.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_store.h"

namespace tamrisk::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline constexpr const char* kNowhere = "http://127.0.0.1:9";

class OutsideEnv : public ScopedEnv {
 public:
  explicit OutsideEnv(const std::string& base = kNowhere,
                      std::optional<std::filesystem::path> ca_file = std::nullopt) {
    set("HOME", home_.path().string());
    unset("XDG_CONFIG_HOME");
    set("TAMRISK_API_PROXY", "off");
    for (const char* name :
         {"TAMRISK_API_PROXY_TOKEN", "TAMRISK_RESEND_KEY", "TAMRISK_RESEND_KEY_FILE", "TAMRISK_QWEATHER_KEY",
          "TAMRISK_QWEATHER_FILE", "TAMRISK_AMAP_KEY", "TAMRISK_AMAP_KEY_FILE", "TAMRISK_FEISHU_APP_ID",
          "TAMRISK_FEISHU_APP_SECRET", "TAMRISK_FEISHU_KEY_FILE", "TAMRISK_FEISHU_OWNER_ID"})
      unset(name);
    for (const char* name : {"TAMRISK_RESEND_BASE", "TAMRISK_AMAP_BASE", "TAMRISK_FEISHU_BASE"})
      set(name, base);
    // The weather host is a bare host (the client adds "https://").
    set("TAMRISK_QWEATHER_HOST", base.substr(base.find("://") + 3));
    if (ca_file)
      set("SSL_CERT_FILE", ca_file->string());
    else
      unset("SSL_CERT_FILE");
  }

  const std::filesystem::path& home() const { return home_.path(); }
  // The credentials folder under the test's HOME, created.
  std::filesystem::path credentials() const {
    auto folder = home_.path() / ".config" / "tamrisk" / "credentials";
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  TempDir home_;
};

}  // namespace tamrisk::testing
