# Top-level driver: every target first installs what a fresh Debian machine lacks.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build build-asan build-tsan demo test test-release test-asan test-tsan test-hostile clean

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

# The unit suite under ThreadSanitizer, the threads test among it.
test-tsan: build-tsan
	cd build-tsan && TZ=UTC TSAN_OPTIONS=halt_on_error=1 bin/unit_tests --gtest_brief=1

# Only the hostile captures and faults, in both builds (make test runs them too).
test-hostile: build build-asan
	cd build && ctest -j $(JOBS) --output-on-failure -L hostile
	cd build-asan && ctest -j $(JOBS) --output-on-failure -L hostile

test: test-release test-asan test-tsan

clean:
	rm -rf build build-asan build-tsan out
