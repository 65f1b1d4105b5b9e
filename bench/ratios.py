"""The ratios of bench/README.md from one run of the benchmark programs.

    python3 bench/ratios.py BUILD_DIR

reads BUILD_DIR/bench_*.json (Google Benchmark's JSON output, written by
`make bench` with --benchmark_repetitions,
--benchmark_enable_random_interleaving and
--benchmark_context=repetitions=interleaved) and BUILD_DIR/startup.txt when
present, and prints each measure next to its yardstick, which it names, as
min / median over the repetitions.

Each ratio is formed within one repetition: a measure's n-th repetition over
its yardstick's n-th. That pairs the two figures of a moment only when the
program took its repetitions in turns (random interleaving runs every
benchmark once per round, in a shuffled order, and the rounds one after the
other); without it, Google Benchmark runs every repetition of one benchmark
before the next begins, the two sides are seconds apart and the load of one
moment weighs on one side alone. A program's output lists each benchmark's
repetitions together either way, so a run says that it was interleaved in
its context (repetitions=interleaved); a run of several repetitions that
does not is not paired, and its ratios are not given: the row says so."""
import glob
import json
import os
import statistics
import sys


# What `make bench` adds to each program's context
# (--benchmark_context=repetitions=interleaved) beside
# --benchmark_enable_random_interleaving: the output lists each benchmark's
# repetitions together whatever order they ran in, so the run says so itself.
INTERLEAVED = ("repetitions", "interleaved")


def load(build):
    """The runs of each benchmark by its name; each keeps its program and
    whether that program took its repetitions in turns."""
    runs = {}
    for path in sorted(glob.glob(os.path.join(build, "bench_*.json"))):
        with open(path) as f:
            data = json.load(f)
        key, value = INTERLEAVED
        interleaved = data.get("context", {}).get(key) == value
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            name = b["run_name"].split("/iterations:")[0].split("/real_time")[0]
            runs.setdefault(name, []).append(dict(b, _program=path, _interleaved=interleaved))
    return runs


def figure(b, key):
    if key == "time_ms":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        return b["real_time"] * scale
    return b[key]


def series(runs, name, key):
    return [figure(b, key) for b in sorted(runs.get(name, []), key=lambda b: b.get("repetition_index", 0))]


class Unpaired(list):
    """No ratios: the reason stands in their place."""

    def __init__(self, reason):
        super().__init__()
        self.reason = reason


def pairs(runs, a, b):
    """The runs of `a` and `b` taken in the same repetition, or Unpaired.

    The n-th repetitions of two benchmarks were taken in the same round only
    when their program interleaved its repetitions; a single repetition is
    one pass of the program either way."""
    xs = {r.get("repetition_index", 0): r for r in runs.get(a, [])}
    ys = {r.get("repetition_index", 0): r for r in runs.get(b, [])}
    common = sorted(set(xs) & set(ys))
    if not common:
        return []
    if any(xs[i]["_program"] != ys[i]["_program"] for i in common):
        return Unpaired("not paired (measured by different programs)")
    several = len(xs) > 1 or len(ys) > 1
    if several and not all(xs[i]["_interleaved"] and ys[i]["_interleaved"] for i in common):
        return Unpaired("not paired (repetitions not interleaved)")
    return [(xs[i], ys[i]) for i in common]


def ratios(runs, a, b, key):
    paired = pairs(runs, a, b)
    if isinstance(paired, Unpaired):
        return paired
    out = []
    for x, y in paired:
        fx, fy = figure(x, key), figure(y, key)
        if fy:
            out.append(fx / fy)
    return out


def fmt(values, unit=""):
    if isinstance(values, Unpaired):
        return values.reason
    if not values:
        return "not measured"
    return f"{min(values):.2f}{unit} / {statistics.median(values):.2f}{unit}"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    runs = load(build)
    rows = [
        ("info round trip p50, relay / echo by a separate process", ratios(runs, "RoundTrip/relay",
         "RoundTrip/echo_process", "p50_us"), "x", "<= 2x"),
        ("info round trip p50, relay / echo by a thread in-process", ratios(runs, "RoundTrip/relay",
         "RoundTrip/echo_thread", "p50_us"), "x", "(for reference)"),
        ("info round trip p50, relay (us)", series(runs, "RoundTrip/relay", "p50_us"), "", ""),
        ("info round trip p50, echo_process (us)", series(runs, "RoundTrip/echo_process", "p50_us"), "", ""),
        ("info round trip p50, connection to an echo peer (us)", series(runs, "RoundTrip/connection_echo",
         "p50_us"), "", "(the client's own share)"),
        ("64 in flight, successes per second (k/s)",
         [v / 1000 for v in series(runs, "InFlight64", "items_per_second")], "k", ">= 50k/s"),
        ("16 MiB reply through a socket / bare parse", ratios(runs, "Reply16MiB/socket", "Reply16MiB/parse",
         "time_ms"), "x", "<= 4x (aim 3x)"),
        ("16 MiB reply from lines in memory / bare parse", ratios(runs, "Reply16MiB/client", "Reply16MiB/parse",
         "time_ms"), "x", "(for reference)"),
        ("settings, 1,000 profiles, read + write / bare parse", ratios(runs, "BM_Settings_ReadWrite",
         "BM_Settings_BareParse", "time_ms"), "x", "<= 5x"),
        ("1.7 MB free-form value, read + write / bare parse", ratios(runs, "BM_AnyJson_ReadWrite",
         "BM_AnyJson_BareParse", "time_ms"), "x", "<= 3x"),
        ("share build + seal of 50 MiB / zip -6 -r of it", ratios(runs, "ShareBuild/package",
         "ShareBuild/zip6", "time_ms"), "x", "<= 1.1x"),
        ("share build + seal, peak memory / package size", series(runs, "ShareBuild/package",
         "peak_per_output"), "x", "<= 0.5x"),
        ("channel rewrite, per reference 32k / 8k", ratios(runs, "Rewrite/8192", "Rewrite/32768",
         "items_per_second"), "x", "flat (~1x)"),
    ]
    # The quick search and grep take turns inside each iteration; its ratio
    # is the median of the turns' ratios.
    for count in ("2500", "20000"):
        for kind in ("absent", "rare", "common"):
            rows.append((f"quick search, {count} notes, {kind} word / grep -rilF",
                         series(runs, f"QuickSearch/{count}/{kind}", "ratio"), "x",
                         "<= 1.2x" if count == "20000" else ""))
    rows.append(("get_settings p99 behind four quick searches (ms)",
                 [v / 1000 for v in series(runs, "SettingsBehindFourSearches", "busy_p99_us")], "", "<= 10 ms"))
    print(f"{'measure':58s} {'min / median':>22s}  goal")
    for label, values, unit, goal in rows:
        print(f"{label:58s} {fmt(values, unit):>22s}  {goal}")
    startup = os.path.join(build, "startup.txt")
    if os.path.exists(startup):
        with open(startup) as f:
            for line in f:
                if line.startswith(("ratio", "load", "cold starts")):
                    print(line.rstrip())


if __name__ == "__main__":
    main()
