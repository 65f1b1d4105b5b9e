// Share packages and channel rewrites against the size of the user's data.
//
// Rewrite/N: the channel image rewrite of a text with N references, which
// double; the time per reference should stay flat.
//
// ShareBuild/package and ShareBuild/zip6: building and sealing a share
// package of a generated folder of about 50 MiB (notes of word-like text,
// which compress, and images of random bytes, which do not), against
// `zip -6 -r` of the same folder, each in a child process of its own so
// that its peak memory (the child's maximum resident set, from wait4) is
// its own (see zip_in_child). The two are paired by repetition: run with
// --benchmark_enable_random_interleaving (as `make bench` does), every
// round of repetitions runs each of them once, in a shuffled order, so that
// the package's n-th repetition and zip's n-th are moments apart and the
// load of that moment weighs on both (bench/ratios.py). Without it, every
// repetition of the one runs before the first of the other.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/share/package.h"
#include "src/channel/images.h"

namespace {

namespace fs = std::filesystem;
namespace channel = raz::app::channel;
namespace share = raz::client::share;

void Rewrite(benchmark::State& state) {
  auto n = static_cast<size_t>(state.range(0));
  std::string text;
  std::vector<channel::Replacement> replacements;
  for (size_t i = 0; i < n; ++i) {
    size_t at = text.size();
    text += "Some words before the picture ![figure " + std::to_string(i) + "](https://img.example.com/pictures/" +
            std::to_string(i) + ".png) and after it.\n";
    size_t open = text.find("](", at) + 1;
    size_t close = text.find(')', open) + 1;
    replacements.push_back({{open, close}, "(assets/" + std::string(64, 'a') + ".png)"});
  }
  for (auto _ : state) benchmark::DoNotOptimize(channel::apply_replacements(text, replacements));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(Rewrite)->RangeMultiplier(2)->Range(8 << 10, 32 << 10)->Unit(benchmark::kMillisecond);

// About 50 MiB: 400 notes of 50 KiB of words and 300 images of 100 KiB.
const fs::path& folder() {
  static const fs::path root = [] {
    fs::path base = fs::temp_directory_path() / ("raz-bench-share-" + std::to_string(::getpid()));
    fs::path notes = base / "Notes";
    std::mt19937_64 random(7);
    const std::vector<std::string> words = {
        "note", "share", "folder", "image", "the",  "of",   "and",  "picture", "markdown", "desktop", "knowledge",
        "base", "a",     "to",     "in",    "with", "知识", "笔记", "分享",    "图片",     "文件夹",  "桌面"};
    for (int i = 0; i < 400; ++i) {
      fs::path dir = notes / ("topic-" + std::to_string(i % 20));
      fs::create_directories(dir / "img");
      std::string text = "# Note " + std::to_string(i) + "\n\n";
      if (i < 300) text += "![picture](img/p" + std::to_string(i) + ".png)\n\n";
      while (text.size() < 50 * 1024) {
        text += words[random() % words.size()];
        text += random() % 12 == 0 ? ".\n" : " ";
      }
      std::ofstream(dir / ("n" + std::to_string(i) + ".md"), std::ios::binary) << text;
      if (i < 300) {
        std::string image("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
        while (image.size() < 100 * 1024) {
          auto v = random();
          image.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
        std::ofstream(dir / "img" / ("p" + std::to_string(i) + ".png"), std::ios::binary) << image;
      }
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("raz-bench-share-" + std::to_string(::getpid()))); });
    return base;
  }();
  return root;
}

struct ChildRun {
  double seconds = 0;
  double peak_mib = 0;     // the work's own: the peak less what the process held before it
  double process_mib = 0;  // the process's whole peak
  uint64_t output = 0;
  bool ok = false;
};

double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
  return 0;
}

// Builds and seals in a child made by fork: its peak is counted from what
// it held when it started (clear_refs sets the peak back to the present),
// so that the benchmark's own memory is not counted.
ChildRun build_in_child(const fs::path& notes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    double start = status_mib("VmRSS:");
    double figures[3] = {0, 0, 0};
    bool ok = false;
    {
      auto built = share::build_share_package(notes);
      if (built) {
        std::error_code ec;
        figures[2] = static_cast<double>(fs::file_size(built->folder.path() / share::kSealedPackageFile, ec));
        ok = !ec;
      } else {
        std::fprintf(stderr, "%s\n", built.error().to_string().c_str());
      }
      figures[1] = status_mib("VmHWM:");
      figures[0] = figures[1] - start;
    }
    if (::write(fds[1], figures, sizeof figures) != sizeof figures) ok = false;
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  ChildRun run;
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  double figures[3] = {0, 0, 0};
  bool got = ::read(fds[0], figures, sizeof figures) == sizeof figures;
  ::close(fds[0]);
  run.peak_mib = figures[0];
  run.process_mib = figures[1];
  run.output = static_cast<uint64_t>(figures[2]);
  run.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// zip's peak. A child made by fork keeps, across its exec, the peak of
// the memory it shared with this process, so zip runs under GNU time,
// whose own small peak is all that zip inherits; without it, the figure
// from wait4 includes this process's (counted as "peak_from_wait4").
ChildRun zip_in_child(const fs::path& base, const fs::path& out, bool& from_wait4) {
  static const bool have_time = ::access("/usr/bin/time", X_OK) == 0;
  from_wait4 = !have_time;
  fs::path peak_file = base / "zip-peak.txt";
  auto begin = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(base.c_str()) != 0) ::_exit(127);
    if (have_time)
      ::execl("/usr/bin/time", "time", "-f", "%M", "-o", peak_file.c_str(), "zip", "-6", "-r", "-q", out.c_str(),
              "Notes", static_cast<char*>(nullptr));
    else ::execlp("zip", "zip", "-6", "-r", "-q", out.c_str(), "Notes", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ChildRun run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  double kib = static_cast<double>(usage.ru_maxrss);
  if (have_time) {
    std::ifstream in(peak_file);
    in >> kib;
  }
  run.peak_mib = run.process_mib = kib / 1024.0;
  std::error_code ec;
  run.output = fs::file_size(out, ec);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !ec;
  return run;
}

void report(benchmark::State& state, const std::vector<ChildRun>& runs) {
  double peak = 0, process = 0, output = 0;
  for (const auto& r : runs) {
    peak = std::max(peak, r.peak_mib);
    process = std::max(process, r.process_mib);
    output = static_cast<double>(r.output) / (1 << 20);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["process_peak_MiB"] = process;
  state.counters["output_MiB"] = output;
  state.counters["peak_per_output"] = output > 0 ? peak / output : 0;
}

void ShareBuildPackage(benchmark::State& state) {
  const fs::path notes = folder() / "Notes";
  std::vector<ChildRun> runs;
  for (auto _ : state) {
    auto run = build_in_child(notes);
    if (!run.ok) {
      state.SkipWithError("the build failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    runs.push_back(run);
  }
  report(state, runs);
}

void ShareBuildZip6(benchmark::State& state) {
  const fs::path& base = folder();
  fs::path out = base / "out.zip";
  std::vector<ChildRun> runs;
  for (auto _ : state) {
    fs::remove(out);
    bool from_wait4 = false;
    auto run = zip_in_child(base, out, from_wait4);
    state.counters["peak_from_wait4"] = from_wait4 ? 1 : 0;
    if (!run.ok) {
      state.SkipWithError("zip -6 -r failed (is zip installed?)");
      break;
    }
    state.SetIterationTime(run.seconds);
    runs.push_back(run);
  }
  report(state, runs);
  fs::remove(out);
}

// Three builds each a repetition; which of the two a round runs first is
// the interleaving's (see the top of this file).
BENCHMARK(ShareBuildPackage)->Name("ShareBuild/package")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ShareBuildZip6)->Name("ShareBuild/zip6")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
