// The program's front door: the window-shell application assembled in its
// fixed order, the application context built on a thread of its own, the
// application built and its event loop run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"
#include "shell/shell.h"
#include "src/context/asset_table.h"

namespace raz::app {

// The context is built on a thread with this stack (8 MiB).
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// "无法启动 RAZ Zodu", written with the error when the application cannot
// be built; the program then ends with this status.
inline constexpr std::string_view kCannotStart = "无法启动 RAZ Zodu";
inline constexpr int kStartFailureStatus = 101;

// The builder with every registration, in this order: the plug-ins
// "external-links" (development origins off), dialog, global-shortcut
// (with `handle_global_shortcut`) and updater; the managed state
// `UpdateSession` and `Previews`; the scheme "raz-media"; the managed state
// `Imports` and `Shares`; the setup hook; the window-event hook; the
// command dispatcher.
shell::Builder assemble_application();

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits
// for it. Fails when the thread cannot be created.
base::Result<void> run_on_own_thread(std::size_t stack_size, const std::function<void()>& work);

// Builds the application context on a thread with an 8 MiB stack and joins
// it. The reason of a failure is the error's text.
base::Result<shell::Context> build_context_on_own_thread(const AssetTable& table);

// Hands the embedded interface files to the shell: the handler of the
// application's own origin, with the release policy on every page.
void serve_interface(shell::Builder& builder, const AssetTable& table);

// The window-shell backend that builds the application.
using Backend = std::function<base::Result<std::unique_ptr<shell::App>>(shell::Builder, shell::Context)>;

// Assembles, builds the context, builds the application with `backend` and
// runs its event loop with `handle_run_event`. Gives the loop's exit code,
// or 101 when the context or the application cannot be built (the reason
// on standard error).
int app_run(const Backend& backend);

// What the process does before `app_run`: standard input, output and error
// are opened on /dev/null when they are closed, a broken pipe is an error
// of the write instead of the end of the process, and large heap blocks
// are kept for reuse (see the definition).
void prepare_process();

// Ends the process with `code` once the loop has ended: the runtime is
// stopped, output is flushed, and nothing else is torn down (tasks may
// still hold the application).
[[noreturn]] void end_process(int code);

}  // namespace raz::app
