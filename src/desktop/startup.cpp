#include "desktop/startup.h"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "appconfig/app_context.h"
#include "appconfig/embedded.h"
#include "desktop/agent_docs.h"
#include "desktop/backup.h"
#include "desktop/data_folder.h"
#include "desktop/day_images.h"
#include "desktop/headless.h"
#include "desktop/launcher_icon.h"
#include "desktop/logging.h"
#include "desktop/server_thread.h"
#include "desktop/settings.h"
#include "desktop/upload_spool.h"
#include "desktop/web_files.h"
#include "routes/route_table.h"
#include "server/http_server.h"
#include "server/layers.h"
#include "services/inbox/poller.h"
#include "store/auth.h"
#include "store/checkpointer.h"
#include "store/clock.h"
#include "store/demo.h"
#include "store/pool.h"
#include "services/watch.h"

namespace tamrisk::main {
namespace {

using store::StoreError;

constexpr auto report_wait = std::chrono::seconds(10);

// How a start-up step ends the program when it cannot go on.
struct Stop {
  int status;
  std::string text;
};

Stop error_stop(const StoreError& error) { return {1, "Error: " + error.full_text()}; }

store::Status vacuum_with_write_conn(const pool::Store& store, const std::string& target) {
  auto conn = pool::write_conn(store);
  if (!conn) return std::unexpected(std::move(conn.error()));
  return vacuum_into(conn->conn(), target);
}

store::Status seed_demo(const pool::Store& store, spdlog::logger& log) {
  auto conn = pool::write_conn(store);
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto written = store::seed_demo_data(*conn, store::tz_offset_minutes());
  if (!written) return std::unexpected(std::move(written.error()));
  if (*written) log.info("库是空的，已写入演示数据");
  return {};
}

// Anyone who reaches a server on a non-loopback address before the first
// account exists can claim the workspace as its owner.
void warn_if_open_to_the_network(const pool::Store& store, const SocketAddress& bound, spdlog::logger& log) {
  if (bound.is_loopback()) return;
  auto conn = pool::read_conn(store);
  if (!conn) return;
  auto users = auth::count_users(*conn);
  if (users && *users == 0)
    log.warn("服务监听在 {}，局域网里的其他电脑也能连上，而工作区还没有任何账号：第一个打开它的人会成为主人。",
             bound.to_string());
}

server::FolderPicker headless_folder_picker() {
  return []() -> std::expected<std::optional<std::filesystem::path>, std::string> {
    return std::unexpected("打不开系统文件夹对话框：这台电脑上没有图形界面");
  };
}

// The context is built on a thread with an 8 MiB stack, as the framework's
// context builder expects, while the main thread waits.
std::expected<appconfig::AppContext, Stop> build_context_thread() {
  struct Job {
    std::optional<std::expected<appconfig::AppContext, std::string>> result;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    auto* target = static_cast<Job*>(argument);
    target->result = generate_context(embedded::web_assets());
    return nullptr;
  };
  int started = pthread_create(&thread, &attributes, body, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::unexpected(Stop{101, "unable to create thread with 8MiB stack"});
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    return std::unexpected(
        Stop{101, "the generated application context failed during its creation" +
                      (job.result ? ": " + job.result->error() : std::string())});
  return std::move(**job.result);
}

int headless(spdlog::logger& log, const char* why) {
  log.info("无界面模式（{}）：不开窗口和托盘，其余照常；按 Ctrl+C 或发 SIGTERM 结束", why);
  int signal = wait_for_stop_signal();
  log.info("收到信号 {}，退出", signal);
  return 0;
}

int run_window_or_headless(const Environment& env, const WindowShell& shell, const WindowStart& start,
                           spdlog::logger& log) {
  if (headless_wanted(env)) return headless(log, "没有图形显示或设置了 TAMRISK_HEADLESS=1");
  if (!shell.run) return headless(log, "这个版本没有窗口界面");
  unblock_stop_signals();
  auto status = shell.run(start);
  if (!status) {
    block_stop_signals();
    return headless(log, "GTK 启动不了");
  }
  return *status;
}

// The process ends without closing its connections, so SQLite would read
// the whole write-ahead log back at the next start; folding it into the
// database now keeps that start short.
void fold_write_ahead_log(const pool::Store& store) {
  auto conn = pool::write_conn(store);
  if (conn) (void)pool::truncate_log(conn->conn());
}

std::expected<int, Stop> run(const Environment& env, const WindowShell& shell) {
  // The window's toolkit takes longer to load than every step below; it
  // loads beside them.
  if (shell.prepare && shell.run && !headless_wanted(env)) shell.prepare();

  // 1. Data folder.
  auto data = data_dir(env);
  if (auto created = create_private_dir(data); !created) return std::unexpected(error_stop(created.error()));

  // 2. Log.
  if (auto logging = init_logging(data, env); !logging) return std::unexpected(error_stop(logging.error()));
  auto& log = desktop_log();
  // Uploads a crash cut off; the server is not listening yet, so none is under way.
  const SpoolSweep swept = sweep_upload_spool(data / kUploadSpoolFolder);
  if (swept.removed > 0) log.info("清掉了上次没传完的 {} 个上传暂存文件", swept.removed);
  if (swept.failed > 0)
    log.warn("有 {} 个上传暂存文件删不掉，留在 {} 里", swept.failed, (data / kUploadSpoolFolder).string());

  // 3. Web files.
  auto web = write_web_assets(env, data, embedded::web_assets());
  if (!web) return std::unexpected(Stop{101, web.error()});

  // 4. Listen address.
  auto program_dir = executable_dir();
  auto settings_file = desktop_json_path(program_dir, env);
  auto listen = listen_addr(env, settings_file, log);

  // 5. Store.
  // One read connection proves the file opens; the others open when
  // readers find it busy, so an idle program holds only what its load used.
  pool::StoreOptions store_options;
  store_options.pool.ready_with = 1;
  auto opened = pool::open_store((data / "tamrisk.db").string(), store_options);
  if (!opened) return std::unexpected(error_stop(opened.error()));
  auto store = std::make_shared<pool::Store>(std::move(*opened));

  // 6. Daily backup.
  auto backup = daily_backup(data, local_date_text(std::chrono::system_clock::now()),
                             [&](const std::string& target) { return vacuum_with_write_conn(*store, target); }, log);
  if (!backup) log.warn("每日备份失败（不影响启动）：{}", backup.error().full_text());

  // 7. Demo data.
  if (auto seeded = seed_demo(*store, log); !seeded) return std::unexpected(error_stop(seeded.error()));

  // 8. Server state and router.
  server::AppState state{*store, std::make_shared<const std::filesystem::path>(data),
                         std::make_shared<const server::FolderPicker>(
                             shell.folder_picker ? shell.folder_picker : headless_folder_picker())};
  auto router = std::make_shared<server::Router>(lib::build_router(state, web->path));
  // Outside every layer, and before any body: a Host the server does not go
  // by is refused (a DNS-rebinding page would otherwise be same-origin).
  server::Router::HeaderCheck unknown_host =
      [names = allowed_host_names(env, settings_file, log)](const server::Request& request) {
        return server::host_refusal(names, allowed_hosts_setting, request);
      };
  router->layer(server::refusal_layer(unknown_host)).check_before_bodies(unknown_host);

  // 9. Mailbox poller: with IMAP configured, its loop waits among the
  // router's start tasks until the server serves.
  inbox::start(state.store, data, *router);

  // 10. Server thread.
  Serve serve = [router](UniqueFd listening) -> store::Status {
    server::HttpServer server(std::move(*router));
    auto served = server.serve(listening.release());
    if (!served) return std::unexpected(StoreError::message(served.error()));
    return {};
  };
  auto report = start_server_thread(listen, std::move(serve), log);

  // 11. Waiting for the server.
  auto bound = await_report(report, report_wait);
  if (!bound) return std::unexpected(error_stop(bound.error()));
  SystemWaitClock clock;
  wait_for_port(*bound, clock, log);
  warn_if_open_to_the_network(*store, *bound, log);

  // 12. Window address.
  std::string window_url = "http://" + bound->to_string();
  if (auto join = read_join_url(settings_file, std::cerr)) {
    log.info("【加入模式】窗口连到 {}（本地服务仍在 http://{} 上跑着，只是不用它）", *join, bound->to_string());
    window_url = *join;
  }

  // 13. Folder watcher.
  if (auto watching = watch::spawn_watcher(*store, data); !watching)
    return std::unexpected(Stop{101, "failed to spawn thread: " + watching.error().full_text()});

  // 14. Agent documents.
  if (auto folder = write_agent_docs(program_dir, local_app_data_dir(env), embedded::agent_documents()))
    log.info("agent 文档已就位：{}", folder->string());
  else
    log.warn("agent 文档没写出去（安装目录不可写？）");

  // 15. Day icon of the launchers.
  uint32_t day = today_day_of_month();
  sync_desktop_icon(day, [&env](std::string_view name) { return env.get(name); });
  remembered_day() = day;

  // 16. Application context, then the window or headless mode.
  auto context = build_context_thread();
  if (!context) return std::unexpected(context.error());

  // What the start-up allocated and let go of (the migration check, the web
  // files read back for comparison, the demo-data check) goes back to the
  // system before the program idles, instead of staying resident.
  malloc_trim(0);

  int status = run_window_or_headless(env, shell, WindowStart{window_url, store, data, &*context}, log);
  fold_write_ahead_log(*store);
  return status;
}

}  // namespace

int run_program(const Environment& env, const WindowShell& shell) {
  auto result = run(env, shell);
  if (!result) {
    std::cerr << result.error().text << std::endl;
    return result.error().status;
  }
  return *result;
}

}  // namespace tamrisk::main
