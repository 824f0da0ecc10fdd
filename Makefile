# Top-level driver: every target first installs what a fresh Debian machine lacks.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan demo test test-release test-asan test-fuzz clean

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

# Every libFuzzer target for FUZZ_SECONDS over its committed corpus, in parallel (clang).
FUZZ_SECONDS ?= 60
test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLEX_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-fuzz --target fuzzers -j $(JOBS)
	fuzz/run-ci.sh build-fuzz/bin $(FUZZ_SECONDS)

test: test-release test-asan test-fuzz

clean:
	rm -rf build build-asan build-fuzz out
