# Thin wrapper over scripts/: every target installs what is missing first.
.PHONY: run test bench bench-quick build clean setup fuzz

setup:
	@scripts/setup.sh

run: setup
	@scripts/run.sh

test: setup
	@scripts/test.sh

bench: setup
	@scripts/bench.sh

# Every benchmark once on a tiny workload, in a few minutes: a change that
# breaks a program shows before it lands (the figures measure nothing).
bench-quick: setup
	@QUILM_BENCH_QUICK=1 scripts/bench.sh

# The long fuzzing runs: every target QUILM_FUZZ_SECONDS (default 1800) seconds,
# QUILM_FUZZ_JOBS of them at a time; `make test` runs them briefly.
fuzz: setup
	@scripts/fuzz.sh --seconds "$${QUILM_FUZZ_SECONDS:-1800}"

build: setup
	@scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

clean:
	rm -rf build build-asan build-release build-release-pgo build-bench build-bench-quick build-fuzz build-profile
