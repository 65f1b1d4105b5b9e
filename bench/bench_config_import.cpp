// The settings import's comparisons of a backup with this installation:
// the new sites among the backup's, and the roots still to add among the
// registered ones. Sizes double; the time per item should stay flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/config/import_steps.h"

namespace {

using raz::app::config::PlannedRoot;
using raz::app::config::SiteRecord;

std::vector<SiteRecord> sites(int n, const std::string& prefix) {
  std::vector<SiteRecord> out;
  for (int i = 0; i < n; ++i)
    out.push_back({prefix + std::to_string(i),
                   prefix + std::to_string(i),
                   raz::app::channel::Published{"/p", "k"},
                   {"{}"},
                   {"0"}});
  return out;
}

void NewSites(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto local = sites(n, "L");
  auto backup = sites(n, "B");
  for (auto _ : state) benchmark::DoNotOptimize(raz::app::config::new_sites(local, backup));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(NewSites)->Arg(1000)->Arg(2000)->Arg(4000);

void RootsToRegister(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<std::string> registered;
  std::vector<PlannedRoot> planned;
  for (int i = 0; i < n; ++i) {
    registered.push_back("/home/user/registered/folder-" + std::to_string(i));
    // Half lie inside a registered root; the other half (with no options,
    // so no folder is looked into) are added.
    planned.push_back({i % 2 ? "/home/user/registered/folder-" + std::to_string(i) + "/inner"
                             : "/home/user/new/folder-" + std::to_string(i),
                       std::nullopt});
  }
  for (auto _ : state) benchmark::DoNotOptimize(raz::app::config::roots_to_register(planned, registered));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(RootsToRegister)->Arg(1000)->Arg(2000)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
