// The stall watcher of test builds (base/runtime.h says what it reports),
// and the step tracking it reads (base/detail/step_tracking.h): each worker
// marks where its steps begin and end, and one thread looks at every worker
// through /proc every few milliseconds. Built only with
// ASIO_CUSTOM_HANDLER_TRACKING (builds with RAZ_TEST_SEAMS).
#include "base/stall_watcher.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/detail/step_account.h"
#include "base/runtime.h"
#include "base/stall_reports.h"

#if !defined(ASIO_CUSTOM_HANDLER_TRACKING)
#error "the stall watcher is built only with ASIO_CUSTOM_HANDLER_TRACKING (RAZ_TEST_SEAMS)"
#endif

namespace raz::base {
namespace detail {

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
  // Added to every reading of the thread's processor time: a jump of that
  // clock, made by a test.
  std::atomic<std::int64_t> cpu_jump{0};
  // The watching thread's own: the step it saw last, whether it is
  // reported, what it has counted of that step, and the worker's wait for a
  // processor at the last look, in a step or not.
  std::uint64_t seen_seq = 1;
  bool reported = false;
  long asleep_in = -1;  // the system call the step was last seen asleep in; -1: none
  StepAccount account;
  ThreadLook last_look;  // in a step or not
};

}  // namespace detail

namespace {

using detail::WorkerRecord;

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
  const std::int64_t cpu =
      since != 0 ? cpu_ns(CLOCK_THREAD_CPUTIME_ID) + w.cpu_jump.load(std::memory_order_relaxed) : 0;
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

// What /proc says of the thread now: whether it sleeps inside a system
// call (a read of a pipe, a wait for a lock, a sleep: neither running nor
// ready to run; a thread that waits for a processor is ready, not asleep),
// the processor it ran on last (-1: not said), and whether the sleep is one
// of the C library's short waits for another thread, with the holder of the
// mutex it waits for (0: none known).
struct TaskState {
  bool asleep = false;
  int processor = -1;
  bool short_wait = false;
  pid_t mutex_holder = 0;
  long call = -1;  // the system call it sleeps in; -1: none, or not asleep
};

// The thread that holds the C library's mutex whose lock word is at
// `word`, read without trusting the address (the mutex may be gone by now):
// 0 when it cannot be read.
pid_t mutex_holder_at(unsigned long word) {
  // struct __pthread_mutex_s: int __lock; unsigned __count; int __owner.
  int owner = 0;
  iovec local{&owner, sizeof owner};
  iovec remote{reinterpret_cast<void*>(word + 2 * sizeof(int)), sizeof owner};
  if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof owner)) return 0;
  return owner > 0 ? static_cast<pid_t>(owner) : 0;
}

// How the thread sleeps is read only when `sleep` asks for it (a worker in
// a step): a look between steps needs no more than the processor.
TaskState task_state(pid_t tid, bool sleep = true) {
  TaskState state;
  const std::string stat = task_file(tid, "stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return state;
  const char* p = stat.c_str() + paren + 2;
  const char run_state = *p;
  // The processor is the 37th field after the state.
  for (int field = 0; field < 36 && *p; ++p)
    if (*p == ' ') ++field;
  if (*p >= '0' && *p <= '9') state.processor = static_cast<int>(std::strtol(p, nullptr, 10));
  if (!sleep || (run_state != 'S' && run_state != 'D')) return state;
  // A fault on the way to memory (the machine short of it) is no call of
  // the step's: "-1" there, the call's number inside one. A system that
  // does not say leaves the state alone to decide.
  const std::string call = task_file(tid, "syscall");
  state.asleep = call.empty() || call[0] != '-';
  if (state.asleep && !call.empty()) state.call = std::strtol(call.c_str(), nullptr, 10);
  // Asleep in a change of the process's memory map (the C library growing
  // its heap, a thread's stack), the thread waits for the map's lock, which
  // another thread holds for a moment, or for memory, as in a fault: on a
  // busy machine that holder waits for a processor.
  switch (state.call) {
    case SYS_mmap:
    case SYS_mprotect:
    case SYS_munmap:
    case SYS_brk:
    case SYS_mremap:
    case SYS_madvise:
      state.asleep = false;
      state.call = -1;
      return state;
    default: break;
  }
  // futex(word, FUTEX_WAIT_PRIVATE, value): the C library waiting for
  // another thread to leave a short section, the holder of a contended
  // mutex (the value 2) or a condition variable's woken waiters on their way
  // out (which a signal waits for). Waits for a condition, for a timeout or
  // for a future's value take other operations.
  unsigned long number = 0, word = 0, op = 0, value = 0;
  if (std::sscanf(call.c_str(), "%lu %lx %lx %lx", &number, &word, &op, &value) == 4 && number == SYS_futex &&
      op == (FUTEX_WAIT | FUTEX_PRIVATE_FLAG)) {
    state.short_wait = true;
    if (value == 2 && word != 0) state.mutex_holder = mutex_holder_at(word);
  }
  return state;
}

// Each processor's time as the kernel books it (/proc/stat, in ticks of
// the clock turned into nanoseconds): taken by the host, and booked to
// anything at all.
struct ProcessorTimes {
  std::int64_t stolen = -1;
  std::int64_t booked = -1;
};

std::vector<ProcessorTimes> read_processor_times() {
  std::vector<ProcessorTimes> out;
  int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  // Read by the watching thread alone, once a round.
  static std::vector<char> buffer(64 * 1024);
  const ssize_t n = ::read(fd, buffer.data(), buffer.size() - 1);
  ::close(fd);
  if (n <= 0) return out;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  buffer[static_cast<std::size_t>(n)] = '\0';
  static const std::int64_t tick = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? 1000000000 / hz : 10000000;
  }();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const char* line = text.data() + at;
    at = end + 1;
    if (std::strncmp(line, "cpu", 3) != 0) break;  // the processors' lines come first
    if (line[3] < '0' || line[3] > '9') continue;  // the sum of them all
    char* p = nullptr;
    const long cpu = std::strtol(line + 3, &p, 10);
    // user nice system idle iowait irq softirq steal
    unsigned long long f[8] = {};
    int got = 0;
    for (; got < 8; ++got) {
      char* next = nullptr;
      f[got] = std::strtoull(p, &next, 10);
      if (next == p) break;
      p = next;
    }
    if (got < 8 || cpu < 0 || cpu > 4096) continue;
    if (out.size() <= static_cast<std::size_t>(cpu)) out.resize(static_cast<std::size_t>(cpu) + 1);
    std::int64_t all = 0;
    for (unsigned long long v : f) all += static_cast<std::int64_t>(v);
    out[static_cast<std::size_t>(cpu)] = {static_cast<std::int64_t>(f[7]) * tick, all * tick};
  }
  return out;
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
      processors_read_ = false;
      for (auto& w : workers_) check(*w);
    }
  }
  // The processors' booked times, read once a round.
  ProcessorTimes processor_times(int processor) {
    if (!processors_read_) {
      processors_ = read_processor_times();
      processors_read_ = true;
    }
    if (processor < 0 || static_cast<std::size_t>(processor) >= processors_.size()) return {};
    return processors_[static_cast<std::size_t>(processor)];
  }

  // A worker between steps is looked at for the wait and the processor's
  // times a step's first look counts from; how it sleeps then is no step's.
  detail::ThreadLook look_at(WorkerRecord& w, bool in_step) {
    detail::ThreadLook look;
    look.queued = run_queue_wait(w.tid);
    const TaskState state = task_state(w.tid, in_step);
    const ProcessorTimes times = processor_times(state.processor);
    // In a short wait the step waits for other threads: for a few
    // instructions, unless they wait for a processor (nobody's doing, and
    // on a busy machine it lasts). A mutex's holder that sleeps with it held
    // stalls the step too.
    bool asleep = state.asleep;
    if (state.short_wait)
      asleep = state.mutex_holder != 0 && state.mutex_holder != w.tid && task_state(state.mutex_holder).asleep;
    look.at = now_ns();
    look.cpu = w.cpu_known ? cpu_ns(w.cpu_clock) + w.cpu_jump.load(std::memory_order_relaxed) : -1;
    look.asleep = asleep;
    if (in_step && asleep && state.call >= 0) w.asleep_in = state.call;
    look.processor = state.processor;
    look.stolen = times.stolen;
    look.booked = times.booked;
    return look;
  }

  // A step's own time is counted by detail::StepAccount. Every worker is
  // looked at every round, in a step or not: a step's first look counts
  // from the one before it began.
  void check(WorkerRecord& w) {
    const std::uint64_t s = w.seq.load(std::memory_order_acquire);
    const std::int64_t since = w.since.load(std::memory_order_relaxed);
    const std::int64_t cpu_at_start = w.cpu_at_start.load(std::memory_order_relaxed);
    const char* name = w.name.load(std::memory_order_relaxed);
    const char* type = w.type.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    const bool whole = (s & 1) == 0 && w.seq.load(std::memory_order_relaxed) == s;
    const detail::ThreadLook look = look_at(w, whole && since != 0);
    const detail::ThreadLook before = std::exchange(w.last_look, look);
    if (!whole || since == 0) return;
    // Still the same step? Its fields were read before the thread's.
    if (w.seq.load(std::memory_order_acquire) != s) return;
    if (s != w.seen_seq) {
      w.seen_seq = s;
      w.reported = false;
      w.asleep_in = look.asleep ? w.asleep_in : -1;
      w.account.begin(since, w.cpu_known ? cpu_at_start : -1, before);
    }
    if (w.reported) return;
    w.account.look(look);
    const std::int64_t limit = std::chrono::nanoseconds(stall_limit()).count();
    if (!w.account.stalled(limit)) return;
    w.reported = true;
    std::string text = name ? name : "a task without a name";
    text += ": a runtime worker busy on one step for more than " + std::to_string(stall_limit().count()) + " ms (" +
            std::to_string(w.account.own() / 1000000) +
            " ms so far: " + std::to_string(w.account.computing() / 1000000) + " ms computing, " +
            std::to_string(w.account.blocked() / 1000000) + " ms blocked), in " + handler_type(type);
    if (w.account.blocked() > 0 && w.asleep_in >= 0)
      text += ", last asleep in system call " + std::to_string(w.asleep_in);
    stall_reports().add(std::move(text));
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<WorkerRecord>> workers_;
  std::vector<ProcessorTimes> processors_;
  bool processors_read_ = false;
  bool started_ = false;
};

Watch& watch() {
  static Watch* const w = new Watch;
  return *w;
}

}  // namespace

namespace detail {

WatchedWorker::WatchedWorker() : record_(std::make_shared<WorkerRecord>()) {
  record_->tid = ::gettid();
  record_->cpu_known = ::pthread_getcpuclockid(::pthread_self(), &record_->cpu_clock) == 0;
  running_worker = record_.get();
  watch().add(record_);
}

WatchedWorker::~WatchedWorker() {
  running_worker = nullptr;
  watch().remove(record_.get());
}

}  // namespace detail

namespace {

const char* intern_name(std::string_view name) {
  static std::mutex* const mu = new std::mutex;
  static auto* const names = new std::unordered_set<std::string>;
  std::lock_guard lock(*mu);
  return names->emplace(name).first->c_str();
}

}  // namespace

void jump_worker_cpu_clock(std::chrono::nanoseconds amount) {
  if (running_worker) running_worker->cpu_jump.fetch_add(amount.count(), std::memory_order_relaxed);
}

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

}  // namespace raz::base
