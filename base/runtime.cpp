#include "base/runtime.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/blocking_pool.h"

#if defined(ASIO_CUSTOM_HANDLER_TRACKING)
#include <cxxabi.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>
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
  clockid_t cpu_clock{};  // the worker thread's own processor time
  bool cpu_known = false;
  std::atomic<std::uint64_t> seq{0};
  std::atomic<std::int64_t> since{0};         // steady clock, ns; 0 while between steps
  std::atomic<std::int64_t> cpu_at_start{0};  // the thread's processor time then, ns
  std::atomic<const char*> name{nullptr};
  std::atomic<const char*> type{nullptr};
  // The watching thread's own: the step it saw last, whether it is
  // reported, the time it has seen the worker blocked in that step, and
  // its last look at the thread.
  std::uint64_t seen_seq = 1;
  bool reported = false;
  std::int64_t blocked = 0;
  bool looked = false;
  bool was_asleep = false;
  std::int64_t looked_at = 0;
  std::int64_t cpu_then = 0;
  std::int64_t queued_then = 0;
  std::int64_t queued_last = -1;  // at the last look, in a step or not
};

thread_local const char* running_name = nullptr;
thread_local const char* running_type = nullptr;
thread_local WorkerRecord* running_worker = nullptr;
thread_local int running_depth = 0;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t cpu_ns(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void mark(WorkerRecord& w, const char* name, const char* type, std::int64_t since) {
  // The processor time at a step's start: what the step itself computes is
  // measured from here, whatever the machine's load.
  const std::int64_t cpu = since != 0 ? cpu_ns(CLOCK_THREAD_CPUTIME_ID) : 0;
  w.seq.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  w.name.store(name, std::memory_order_relaxed);
  w.type.store(type, std::memory_order_relaxed);
  w.since.store(since, std::memory_order_relaxed);
  w.cpu_at_start.store(cpu, std::memory_order_relaxed);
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

// A small file of /proc/self/task/<tid>/, read whole; empty when it
// cannot be read.
std::string task_file(pid_t tid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), name);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Nanoseconds the thread has spent ready to run but waiting for a
// processor, counted up to the last time it got one; -1 when the system
// does not say.
std::int64_t run_queue_wait(pid_t tid) {
  unsigned long long on_cpu = 0, waiting = 0;
  if (std::sscanf(task_file(tid, "schedstat").c_str(), "%llu %llu", &on_cpu, &waiting) != 2) return -1;
  return static_cast<std::int64_t>(waiting);
}

// Whether the thread sleeps inside a system call (a read of a pipe, a
// wait for a lock, a sleep): neither running nor ready to run. A thread
// that waits for a processor is ready, not asleep.
bool asleep_in_call(pid_t tid) {
  const std::string stat = task_file(tid, "stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  if (state != 'S' && state != 'D') return false;
  // A fault on the way to memory (the machine short of it) is no call of
  // the step's: "-1" there, the call's number inside one. A system that
  // does not say leaves the state alone to decide.
  const std::string call = task_file(tid, "syscall");
  return call.empty() || call[0] != '-';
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
  // A step's own time is the processor time it has used since it began,
  // plus the time it was seen asleep inside a system call; time it waited
  // for a processor, however long on a loaded machine, is not its doing.
  // Asleep at two looks, the thread was asleep all the time in between that
  // it was neither running nor, as the kernel counts, waiting for a
  // processor. A step first seen asleep counts the same way from its
  // beginning, against the wait counted at the look before it began (every
  // worker's wait is read at every look, in a step or not).
  void check(WorkerRecord& w) {
    const std::int64_t queued = run_queue_wait(w.tid);
    const std::int64_t queued_before = std::exchange(w.queued_last, queued);
    const std::uint64_t s = w.seq.load(std::memory_order_acquire);
    if (s & 1) return;
    const std::int64_t since = w.since.load(std::memory_order_relaxed);
    const std::int64_t cpu_at_start = w.cpu_at_start.load(std::memory_order_relaxed);
    const char* name = w.name.load(std::memory_order_relaxed);
    const char* type = w.type.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (w.seq.load(std::memory_order_relaxed) != s || since == 0) return;
    if (s != w.seen_seq) {
      w.seen_seq = s;
      w.reported = false;
      w.blocked = 0;
      w.looked = false;
    }
    if (w.reported) return;
    const bool asleep = asleep_in_call(w.tid);
    const std::int64_t at = now_ns();
    const std::int64_t cpu = w.cpu_known ? cpu_ns(w.cpu_clock) : 0;
    // Still the same step? Its fields were read before the thread's.
    if (w.seq.load(std::memory_order_acquire) != s) return;
    const std::int64_t computing = w.cpu_known && cpu_at_start > 0 && cpu >= cpu_at_start ? cpu - cpu_at_start : 0;
    if (asleep && (w.looked ? w.was_asleep : queued_before >= 0)) {
      std::int64_t off = w.looked ? (at - w.looked_at) - (cpu - w.cpu_then) : (at - since) - computing;
      const std::int64_t from = w.looked ? w.queued_then : queued_before;
      if (queued >= 0 && from >= 0) off -= queued - from;
      if (off > 0) w.blocked += off;
    }
    w.looked = true;
    w.was_asleep = asleep;
    w.looked_at = at;
    w.cpu_then = cpu;
    w.queued_then = queued;
    const std::int64_t limit = std::chrono::nanoseconds(stall_limit()).count();
    const std::int64_t own = computing + w.blocked;
    if (own <= limit) return;
    w.reported = true;
    std::string text = name ? name : "a task without a name";
    text += ": a runtime worker busy on one step for more than " + std::to_string(stall_limit().count()) + " ms (" +
            std::to_string(own / 1000000) + " ms so far: " + std::to_string(computing / 1000000) + " ms computing, " +
            std::to_string(w.blocked / 1000000) + " ms blocked), in " + handler_type(type);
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
    record_->cpu_known = ::pthread_getcpuclockid(::pthread_self(), &record_->cpu_clock) == 0;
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
