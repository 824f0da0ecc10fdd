# Top-level driver: every target first installs what a fresh Debian machine lacks.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-tsan demo test test-release test-asan test-tsan test-hostile bench-smoke test-fuzz windows deps-windows test-windows windows-screenshot clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLEX_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLEX_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	cmake --build build-tsan -j $(JOBS) --target unit_tests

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

# The 32-bit Windows DLL, cross-built with MinGW-w64 (build-win/bin/Trawlex_dicom.dll),
# against a static libjpeg-turbo built once from Debian's source package and kept
# in the cache below.
WIN_JPEG_PREFIX ?= $(or $(XDG_CACHE_HOME),$(HOME)/.cache)/trawlex/libjpeg-turbo-i686

deps-windows:
	@scripts/install-windows-deps.sh
	@cmake/build-libjpeg-turbo.sh $(WIN_JPEG_PREFIX)

windows: deps-windows
	cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DTRAWLEX_JPEG_PREFIX=$(WIN_JPEG_PREFIX) -DTRAWLEX_LINUX_BIN_DIR=$(CURDIR)/build/bin $(CMAKE_FLAGS) >/dev/null
	cmake --build build-win -j $(JOBS)

# docs/settings-dialog.png: the settings dialog under Wine on a virtual X server.
windows-screenshot: windows
	@scripts/install-windows-deps.sh --screenshot
	tests/windows/screenshot.sh build-win/bin build-win docs/settings-dialog.png

# The Windows DLL's export table, and every capture replayed under Wine
# against the Linux build.
test-windows: windows build
	cd build-win && ctest -j $(JOBS) --output-on-failure

# The unit suite under ThreadSanitizer, the threads test among it.
test-tsan: build-tsan
	cd build-tsan && TZ=UTC TSAN_OPTIONS=halt_on_error=1 bin/unit_tests --gtest_brief=1

# Only the hostile captures and faults, in both builds (make test runs them too).
test-hostile: build build-asan
	cd build && ctest -j $(JOBS) --output-on-failure -L hostile
	cd build-asan && ctest -j $(JOBS) --output-on-failure -L hostile

# The benchmarks run once on tiny captures so that they cannot rot; only a
# failure fails this step, never a timing.
bench-smoke: build
	scripts/make-big-capture.sh --small -o build/bench-captures-small
	bench/replay.sh --small -b build -d build/bench-captures-small
	bench/open-associations.sh --small -b build -d build/bench-open-associations-small
	bench/saving.sh build/bench-captures-small/store_unique.pcap 1 build/bin >/dev/null
	bench/startup.sh --small -b build >/dev/null
	bench/paired-builds.sh build/bench-captures-small/store_mtu.pcap 1 build/bin build/bin >/dev/null
	bench/anonymize.sh -n 1 -b build build/bench-captures-small/store_big.pcap
	build/bin/trawlex_bench --benchmark_min_time=0.01 >/dev/null 2>build/bench-smoke.err \
	  || build/bin/trawlex_bench --benchmark_min_time=0.01s >/dev/null

# Every libFuzzer target for FUZZ_SECONDS over its committed corpus, in parallel (clang).
FUZZ_SECONDS ?= 60
test-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLEX_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-fuzz --target fuzzers -j $(JOBS)
	fuzz/run-ci.sh build-fuzz/bin $(FUZZ_SECONDS)

test: test-release test-asan test-tsan test-windows bench-smoke test-fuzz

clean:
	rm -rf build build-asan build-tsan build-win build-fuzz out
