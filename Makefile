# The two commands of the README, and a few for developers.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench fuzz asan clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

# Interactive only: never part of `make test` or of CI. What users run is
# the release build (build-release: optimised, without the test seams and
# the stall watcher of the test build), and only what the application
# starts: its executable, the bundled tool and what they stage.
RUN_BUILD ?= build-release
run: deps
	@cmake --preset release >/dev/null
	@cmake --build $(RUN_BUILD) -j $(JOBS) --target raz-zodu raz raz_cli_companions
	@BUILD=$(RUN_BUILD) scripts/run-app

# Three repetitions of every benchmark, then start-up and memory, then the
# ratios of bench/README.md (bench/ratios.py) from this one run. The
# repetitions take turns (random interleaving: each round runs every
# benchmark of a program once, in a shuffled order), so that a measure and
# its yardstick of one round are moments apart and the ratio of the two
# weighs the load of one moment on both. The context entry tells
# bench/ratios.py that the run was made so. The start-up takes as many cold
# rounds as warm ones: its goals are set on the median of at least seven.
BENCH_REPS ?= 3
STARTUP_RUNS ?= 7
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build build-release -j $(JOBS) --target benchmarks raz-zodu raz raz_cli_companions startup-minimal-webkit
	@uptime
	@for b in build-release/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2 \
	  --benchmark_repetitions=$(BENCH_REPS) --benchmark_enable_random_interleaving=true \
	  --benchmark_context=repetitions=interleaved --benchmark_out=build-release/$$(basename $$b).json \
	  --benchmark_out_format=json || exit 1; done
	@bench/startup/run.sh build-release $(STARTUP_RUNS) --cold-runs $(STARTUP_RUNS) | tee build-release/startup.txt
	@uptime
	@python3 bench/ratios.py build-release

# Every target runs, whatever an earlier one found; the run fails at the
# end when any did, after one line per target.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@summary=""; failed=0; \
	for f in build-fuzz/bin/fuzz_*; do name=$$(basename $$f); echo "== $$f"; mkdir -p build-fuzz/corpus/$$name; \
	  if $$f -max_total_time=$${FUZZ_SECONDS:-60} -rss_limit_mb=2048 -max_len=65536 build-fuzz/corpus/$$name fuzz/corpus/$$name; \
	  then summary="$$summary$$name: passed\n"; else summary="$$summary$$name: failed\n"; failed=$$((failed + 1)); fi; \
	done; \
	echo "== fuzz summary"; printf '%b' "$$summary"; \
	if [ $$failed -ne 0 ]; then echo "$$failed fuzz target(s) failed"; exit 1; fi

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 600

# Pictures of the real window for review (tests/screenshots/README.md):
# never part of `make test`.
.PHONY: screenshots
SCREENSHOTS_SECONDS ?= 600
screenshots: configure
	@cmake --build $(BUILD) -j $(JOBS) --target raz-zodu raz
	@rm -rf $(BUILD)/screenshots
	@RAZ_E2E_SECONDS=$(SCREENSHOTS_SECONDS) tests/e2e/run_e2e.sh $(BUILD)/bin/raz-zodu $(abspath $(BUILD))/screenshots \
	  tests/screenshots/screens.py -s -rs; status=$$?; \
	  echo "screenshots: $(abspath $(BUILD))/screenshots/<language>/<width>/<name>.png"; exit $$status

clean:
	rm -rf build build-asan build-release build-fuzz
