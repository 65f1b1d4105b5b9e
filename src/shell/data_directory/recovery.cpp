/*
 * Leads the user from an unusable data folder back to a working start through a chain of
 * callbacks: warning dialog, folder picker, recovery on the blocking pool, then a restart or the
 * same dialog with the new error. Declining the dialog or giving no folder ends the application.
 * The callbacks and the job hold the application as a raw pointer, so it must outlive them.
 */
#include "src/shell/data_directory/recovery.h"

#include "base/blocking_pool.h"
#include "base/process.h"
#include "base/text.h"
#include "protocol/locales/locales.h"
#include "src/runtime.h"
#include "src/shell/data_directory/data_directory.h"

namespace raz::app {
namespace {

constexpr RecoveryTexts kChinese{
    "应用数据目录不可用",
    "请重新连接原磁盘，或选择包含现有 RAZ 数据库的文件夹，例如迁移时保留的旧目录。选用旧目录会恢复到备份时的状态。",
    "选择数据目录",
    "退出",
};
constexpr RecoveryTexts kEnglish{
    "Application data folder unavailable",
    "Reconnect the original drive, or choose a folder containing an existing RAZ database, such as the retained "
    "backup. Choosing the backup restores its earlier state.",
    "Choose data folder",
    "Quit",
};

const RecoveryTexts& texts() { return recovery_texts(protocol::default_interface_language()); }

using base::trimmed;

// The folder is taken by value so that the coroutine owns it; the string the caller passes is a
// temporary that is gone before the job ends.
asio::awaitable<void> recover_on_blocking_pool(shell::App* app, std::string folder) {
  auto job = base::run_blocking([app, folder] {
    recover_data_folder(*app, folder);
    return 0;
  });
  co_await std::move(job);
}

}  // namespace

// Both results are constants that live as long as the process, so callers may keep the reference.
const RecoveryTexts& recovery_texts(std::string_view language) { return language == "zh-CN" ? kChinese : kEnglish; }

void show_data_folder_unavailable_dialog(shell::App& app, std::string error) {
  const RecoveryTexts& t = texts();
  shell::MessageDialog dialog;
  dialog.title = std::string(t.title);
  dialog.message = std::string(t.description) + "\n\n" + error;
  dialog.kind = shell::MessageKind::Warning;
  dialog.ok_label = std::string(t.choose);
  dialog.cancel_label = std::string(t.quit);
  shell::App* handle = &app;
  app.show_message(std::move(dialog), [handle](bool choose) { handle_data_folder_choice(*handle, choose); });
}

void handle_data_folder_choice(shell::App& app, bool choose) {
  if (!choose) {
    app.exit(0);
    return;
  }
  shell::FileDialog picker;
  picker.title = std::string(texts().choose);
  shell::App* handle = &app;
  app.show_file_dialog(shell::FileDialogKind::Folder, std::move(picker),
                       [handle](std::vector<std::filesystem::path> paths) {
                         // The empty list must be caught before front(), which is undefined on an
                         // empty vector. It is passed on as no folder.
                         if (paths.empty()) return pick_data_folder(*handle, std::nullopt);
                         pick_data_folder(*handle, paths.front());
                       });
}

void pick_data_folder(shell::App& app, std::optional<std::filesystem::path> folder) {
  if (!folder) {
    app.exit(0);
    return;
  }
  runtime().spawn(recover_on_blocking_pool(&app, folder->string()), "recover_data_folder");
}

void recover_data_folder(shell::App& app, const std::filesystem::path& folder) {
  // Each failure below goes back to the dialog, so the user can choose another folder; the restart
  // is reached only after the tool has succeeded.
  auto failed = [&app](std::string text) { show_data_folder_unavailable_dialog(app, std::move(text)); };
  auto cli = resource_cli_path(app);
  if (!cli) return failed(cli.error().to_string());
  base::Command command;
  command.program = cli->string();
  command.args = {"service", "recover", "--directory", folder.string()};
  // Standard input is a pipe closed as the output is collected.
  command.in = base::Stdio::pipe;
  auto run = base::run_process(command);
  // No result means the tool could not be run. A tool that ran and failed is told apart by its
  // exit status, and its own error text is shown.
  if (!run) return failed(run.error().to_string());
  if (run->status.success()) {
    app.restart();
    return;
  }
  failed(trimmed(base::utf8_lossy(run->err)));
}

}  // namespace raz::app
