# Thin wrapper over scripts/: every target installs what is missing first.
.PHONY: run test bench build clean setup

setup:
	@scripts/setup.sh

run: setup
	@scripts/run.sh

test: setup
	@scripts/test.sh

bench: setup
	@scripts/bench.sh

build: setup
	@scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

clean:
	rm -rf build build-asan build-release build-bench build-fuzz
