# One command builds and runs the whole suite on a fresh machine: `make test`.
# `make sanitize` runs the same suite under clang with ASan and UBSan,
# `make tsan` runs it under clang with ThreadSanitizer (static runtime), and
# `make fuzz` builds the libFuzzer targets and replays their seed corpus.
# `make demo` builds the trading example with the simulated exchange and runs
# it for a few seconds on the manager channel.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
WERROR ?= ON

DEB_PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev binutils

.PHONY: all deps configure build test sanitize tsan fuzz demo clean

all: build

deps:
	@./cmake/install-deps.sh $(DEB_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DQUIL_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUIL_SANITIZE=ON -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure --timeout 600

tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUIL_TSAN=ON -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure --timeout 600

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUIL_BUILD_FUZZ=ON -DQUIL_BUILD_TESTS=OFF -DQUIL_BUILD_BENCH=OFF -DQUIL_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) -j $(JOBS) --output-on-failure --no-tests=error

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target trading_demo
	./tools/demo/run-demo.sh $(BUILD)/tools/demo/trading_demo examples/manager.ini $(BUILD)/demo-run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
