#include "base/runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/blocking_pool.h"

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
#include "base/stall_watcher.h"
#endif

namespace raz::base {
namespace detail {

std::string describe_exception(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& ex) {
    return ex.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void report_task_failure(const std::exception_ptr& e) {
  std::fprintf(stderr, "raz: asynchronous task failed: %s\n", describe_exception(e).c_str());
}

}  // namespace detail

#if !defined(ASIO_CUSTOM_HANDLER_TRACKING)

// Builds without the watcher: nothing watches, and tasks carry no names.
std::chrono::milliseconds stall_limit() { return std::chrono::milliseconds(0); }

namespace detail {

TaskName::TaskName(std::string_view) {}
TaskName::~TaskName() = default;

}  // namespace detail

#endif

namespace {

std::size_t default_count(std::size_t asked, std::size_t minimum) {
  if (asked > 0) return asked;
  std::size_t hw = std::thread::hardware_concurrency();
  return hw < minimum ? minimum : hw;
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : worker_count_(default_count(worker_threads, 2)),
      work_(std::in_place, io_.get_executor()),
      pool_(std::make_unique<asio::thread_pool>(default_count(blocking_threads, 4))) {
  attach_blocking_pool(io_, *pool_);
}

Runtime::~Runtime() {
  stop();
  join();
  // Jobs still queued on the pool are dropped; running ones finish first.
  pool_->stop();
  pool_->join();
}

void Runtime::start() {
  if (started_.exchange(true) || stopping_.load()) return;
  workers_.reserve(worker_count_);
  running_.store(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] {
#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
      detail::WatchedWorker watched;
#endif
      for (;;) {
        try {
          io_.run();
          break;
        } catch (const std::exception& e) {
          // A completion handler threw: report it and keep the worker.
          std::fprintf(stderr, "raz: runtime worker caught: %s\n", e.what());
        }
      }
      running_.fetch_sub(1);
    });
  }
}

void Runtime::stop() {
  stopping_.store(true);
  work_.reset();
  io_.stop();
}

void Runtime::join() {
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the runtime is being torn down from one of its own tasks
    else t.join();
  }
  workers_.clear();
}

bool Runtime::stop_and_join_for(std::chrono::milliseconds limit) {
  stop();
  const auto until = std::chrono::steady_clock::now() + limit;
  // The blocking pool's jobs end too: one still running while the process
  // destroys its static objects could reach one already gone.
  const bool jobs_ended = asio::use_service<detail::BlockingPoolService>(io_).end_jobs(until);
  while (running_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  join();
  return jobs_ended;
}

bool Runtime::wait_ready(std::future<void>& ready) const {
  using namespace std::chrono_literals;
  while (ready.wait_for(50ms) != std::future_status::ready) {
    if (stopping_.load()) return ready.wait_for(0s) == std::future_status::ready;
  }
  return true;
}

}  // namespace raz::base
