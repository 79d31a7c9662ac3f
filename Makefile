# One command builds and runs the whole suite on a fresh machine: `make test`.
# `make sanitize` runs the same suite under clang with ASan and UBSan,
# `make tsan` runs it under clang with ThreadSanitizer (static runtime), and
# `make fuzz` builds the libFuzzer targets and replays their seed corpus.
# `make demo` builds the trading example with the simulated exchange and runs
# it for a few seconds on the manager channel.
# `make install PREFIX=<absolute folder>` builds the library and installs it,
# with its public headers and CMake package, into that folder; with
# CARD_LIBRARY=<absolute path of the vendor's libenyx_hw.so> the library is
# built against that file instead of the simulated card.
# After each suite the disabled test entries are listed with their reasons.
SHELL := /bin/bash
# The clone's folder, wherever make is run from (make -C <clone>, make -f).
SRC   := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
JOBS  ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
INSTALL_BUILD ?= build-install
CARD_INSTALL_BUILD ?= build-install-card
WERROR ?= ON
# Instrumented builds run several times slower: every time limit of their
# tests (ctest's and the tests' own watchdogs) is stretched by this factor.
SAN_TIMEOUT_SCALE ?= 3
SAN_CTEST_TIMEOUT = $(shell echo $$((300 * $(SAN_TIMEOUT_SCALE))))

DEB_PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev binutils

# $(1) as one single-quoted shell word.
shell_quote = '$(subst ','\'',$(1))'

# Refused before anything is built: the install needs to know where to go.
ifneq ($(filter install,$(MAKECMDGOALS)),)
ifeq ($(strip $(PREFIX)),)
$(error make install needs PREFIX=<absolute folder>, e.g. make install PREFIX=$$HOME/quil)
endif
ifeq ($(filter /%,$(PREFIX)),)
$(error make install needs an absolute PREFIX, not '$(PREFIX)'; e.g. PREFIX=$$PWD/$(PREFIX))
endif
ifneq ($(strip $(CARD_LIBRARY)),)
ifneq ($(words $(CARD_LIBRARY)),1)
$(error make install needs a CARD_LIBRARY path without spaces, not '$(CARD_LIBRARY)')
endif
ifeq ($(filter /%,$(CARD_LIBRARY)),)
$(error make install needs CARD_LIBRARY as an absolute path, not '$(CARD_LIBRARY)')
endif
ifneq ($(shell test -f $(call shell_quote,$(CARD_LIBRARY)) && echo file),file)
$(error make install: CARD_LIBRARY '$(CARD_LIBRARY)' is not a file (nor a link to one))
endif
endif
endif

# ctest over build folder $(1) with options $(2), then the build's disabled
# entries and why; the recipe's result is ctest's.
run_ctest = ctest --test-dir $(1) -j $(JOBS) --output-on-failure $(2); status=$$?; \
  $(SRC)/cmake/show-disabled.sh $(1); exit $$status

.PHONY: all deps configure build test sanitize tsan fuzz demo install clean

all: build

deps:
	@$(SRC)/cmake/install-deps.sh $(DEB_PACKAGES)

configure: deps
	cmake -S $(SRC) -B $(BUILD) -G Ninja -DQUIL_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	$(call run_ctest,$(BUILD),--timeout 300)

sanitize: deps
	CC=clang CXX=clang++ cmake -S $(SRC) -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUIL_SANITIZE=ON -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_BENCH=OFF -DQUIL_TIMEOUT_SCALE=$(SAN_TIMEOUT_SCALE)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(call run_ctest,$(ASAN_BUILD),--timeout $(SAN_CTEST_TIMEOUT))

tsan: deps
	CC=clang CXX=clang++ cmake -S $(SRC) -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DQUIL_TSAN=ON -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_BENCH=OFF -DQUIL_TIMEOUT_SCALE=$(SAN_TIMEOUT_SCALE)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(call run_ctest,$(TSAN_BUILD),--timeout $(SAN_CTEST_TIMEOUT))

fuzz: deps
	CC=clang CXX=clang++ cmake -S $(SRC) -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUIL_BUILD_FUZZ=ON -DQUIL_BUILD_TESTS=OFF -DQUIL_BUILD_BENCH=OFF -DQUIL_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	$(call run_ctest,$(FUZZ_BUILD),--no-tests=error)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target trading_demo
	$(SRC)/tools/demo/run-demo.sh $(BUILD)/tools/demo/trading_demo $(SRC)/examples/manager.ini $(BUILD)/demo-run

# Everything the package holds is built first, in a build of its own without
# the tests; the install then goes through a staging folder, so PREFIX is
# never left half-filled. A build against the vendor's card library has a
# folder of its own, so that it never mixes with the simulated card's.
ifeq ($(strip $(CARD_LIBRARY)),)
install: deps
	cmake -S $(SRC) -B $(INSTALL_BUILD) -G Ninja -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_TESTS=OFF -DQUIL_BUILD_BENCH=OFF
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	$(SRC)/cmake/install-staged.sh $(INSTALL_BUILD) $(PREFIX)
else
install: deps
	cmake -S $(SRC) -B $(CARD_INSTALL_BUILD) -G Ninja -DQUIL_WERROR=$(WERROR) -DQUIL_BUILD_TESTS=OFF \
	  -DQUIL_BUILD_BENCH=OFF $(call shell_quote,-DQUIL_CARD_LIBRARY=$(CARD_LIBRARY))
	cmake --build $(CARD_INSTALL_BUILD) -j $(JOBS)
	$(SRC)/cmake/install-staged.sh $(CARD_INSTALL_BUILD) $(PREFIX)
endif

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) $(CARD_INSTALL_BUILD)
