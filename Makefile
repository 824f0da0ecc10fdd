# Top-level driver: every target first installs what a fresh Debian machine lacks.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan demo test test-release test-asan bench-smoke clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLEX_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)

demo: build
	rm -rf out/demo
	build/bin/trawlex-replay --save-images --auto-log --clock capture -C out/demo tests/data/captures/store_two.pcap
	@echo
	@echo "association logs and saved images are in out/demo/:"
	@ls out/demo

test-release: build
	cd build && ctest -j $(JOBS) --output-on-failure

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest -j $(JOBS) --output-on-failure

# The benchmarks run once on tiny captures so that they cannot rot; only a
# failure fails this step, never a timing.
bench-smoke: build
	scripts/make-big-capture.sh --small -o build/bench-captures-small
	bench/replay.sh --small -b build -d build/bench-captures-small
	build/bin/trawlex_bench --benchmark_min_time=0.01 >/dev/null 2>build/bench-smoke.err \
	  || build/bin/trawlex_bench --benchmark_min_time=0.01s >/dev/null

test: test-release test-asan bench-smoke

clean:
	rm -rf build build-asan out
