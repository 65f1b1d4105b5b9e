#include "base/runtime.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "base/blocking_pool.h"

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "base/stall_reports.h"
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

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)

namespace {

// What one worker runs: written by the worker at each step's beginning and
// end, read by the watching thread. A sequence count (odd while a write is
// under way) lets the reader see the fields of one step together.
struct WorkerRecord {
  pid_t tid = 0;
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::int64_t> since{0};  // steady clock, ns; 0 while between steps
  std::atomic<const char*> name{nullptr};
  std::atomic<const char*> type{nullptr};
  // The watching thread's own: the step it saw last, the worker's time in
  // the run queue then, whether that step is reported.
  std::uint64_t seen_seq = 1;
  std::int64_t seen_wait = 0;
  bool reported = false;
};

thread_local const char* running_name = nullptr;
thread_local const char* running_type = nullptr;
thread_local WorkerRecord* running_worker = nullptr;
thread_local int running_depth = 0;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void mark(WorkerRecord& w, const char* name, const char* type, std::int64_t since) {
  w.seq.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  w.name.store(name, std::memory_order_relaxed);
  w.type.store(type, std::memory_order_relaxed);
  w.since.store(since, std::memory_order_relaxed);
  w.seq.fetch_add(1, std::memory_order_release);
}

}  // namespace

std::chrono::milliseconds stall_limit() {
  static const std::chrono::milliseconds limit = [] {
    if (const char* v = std::getenv("RAZ_TEST_STALL_MS"); v && *v) {
      long ms = std::strtol(v, nullptr, 10);
      return std::chrono::milliseconds(ms > 0 ? ms : 0);
    }
#if defined(RAZ_SANITIZED)
    return std::chrono::milliseconds(200);  // everything runs several times slower
#else
    return std::chrono::milliseconds(50);
#endif
  }();
  return limit;
}

namespace {

// Nanoseconds the thread has spent ready to run but waiting for a
// processor, or -1 when the system does not say.
std::int64_t run_queue_wait(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  unsigned long long on_cpu = 0, waiting = 0;
  if (std::sscanf(buf, "%llu %llu", &on_cpu, &waiting) != 2) return -1;
  return static_cast<std::int64_t>(waiting);
}

std::string handler_type(const char* mangled) {
  if (mangled == nullptr) return "unknown";
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string text = status == 0 && plain ? plain : mangled;
  std::free(plain);
  constexpr std::size_t kMost = 400;
  if (text.size() > kMost) text = text.substr(0, kMost) + "...";
  return text;
}

// Every worker of every runtime, and the thread that watches them. Never
// destroyed: the watching thread runs until the process ends.
class Watch {
 public:
  void add(const std::shared_ptr<WorkerRecord>& w) {
    std::lock_guard lock(mu_);
    workers_.push_back(w);
    if (!started_ && stall_limit().count() > 0) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
  }
  void remove(const WorkerRecord* w) {
    std::lock_guard lock(mu_);
    std::erase_if(workers_, [w](const auto& p) { return p.get() == w; });
  }

 private:
  void run() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mu_);
      for (auto& w : workers_) check(*w);
    }
  }
  void check(WorkerRecord& w) {
    const std::uint64_t s = w.seq.load(std::memory_order_acquire);
    if (s & 1) return;
    const std::int64_t since = w.since.load(std::memory_order_relaxed);
    const char* name = w.name.load(std::memory_order_relaxed);
    const char* type = w.type.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (w.seq.load(std::memory_order_relaxed) != s || since == 0) return;
    if (s != w.seen_seq) {
      w.seen_seq = s;
      w.seen_wait = run_queue_wait(w.tid);
      w.reported = false;
    }
    if (w.reported) return;
    const std::int64_t limit = std::chrono::nanoseconds(stall_limit()).count();
    const std::int64_t elapsed = now_ns() - since;
    if (elapsed <= limit) return;
    // Time spent waiting for a processor (a loaded machine) is not the
    // step's doing.
    const std::int64_t wait = run_queue_wait(w.tid);
    const std::int64_t queued = wait >= 0 && w.seen_wait >= 0 ? wait - w.seen_wait : 0;
    if (elapsed - queued <= limit) return;
    w.reported = true;
    std::string text = name ? name : "a task without a name";
    text += ": a runtime worker busy on one step for more than " + std::to_string(stall_limit().count()) + " ms (" +
            std::to_string((elapsed - queued) / 1000000) + " ms so far), in " + handler_type(type);
    stall_reports().add(std::move(text));
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<WorkerRecord>> workers_;
  bool started_ = false;
};

Watch& watch() {
  static Watch* const w = new Watch;
  return *w;
}

// For the life of a worker thread: its record, watched.
class WatchedWorker {
 public:
  WatchedWorker() : record_(std::make_shared<WorkerRecord>()) {
    record_->tid = ::gettid();
    running_worker = record_.get();
    watch().add(record_);
  }
  ~WatchedWorker() {
    running_worker = nullptr;
    watch().remove(record_.get());
  }
  WatchedWorker(const WatchedWorker&) = delete;
  WatchedWorker& operator=(const WatchedWorker&) = delete;

 private:
  std::shared_ptr<WorkerRecord> record_;
};

const char* intern_name(std::string_view name) {
  static std::mutex* const mu = new std::mutex;
  static auto* const names = new std::unordered_set<std::string>;
  std::lock_guard lock(*mu);
  return names->emplace(name).first->c_str();
}

}  // namespace

namespace steps {

const char* current() noexcept { return running_name; }

const char* exchange_current(const char* name) noexcept { return std::exchange(running_name, name); }

Running enter(const char* name, const char* type) noexcept {
  Running outer{running_name, running_type};
  running_name = name;
  running_type = type;
  ++running_depth;
  if (running_worker) mark(*running_worker, name, type, now_ns());
  return outer;
}

void leave(Running outer) noexcept {
  running_name = outer.name;
  running_type = outer.type;
  --running_depth;
  // Back in the handler that invoked this one, whose step goes on from now.
  if (running_worker) mark(*running_worker, outer.name, outer.type, running_depth > 0 ? now_ns() : 0);
}

}  // namespace steps

namespace detail {

TaskName::TaskName(std::string_view name) {
  if (name.empty()) return;
  outer_ = steps::exchange_current(intern_name(name));
  set_ = true;
}

TaskName::~TaskName() {
  if (set_) steps::exchange_current(outer_);
}

}  // namespace detail

#else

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
      WatchedWorker watched;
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
