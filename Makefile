# Front door: configure, build and test with CMake.
BUILD ?= build
JOBS ?= 2
PREFIX ?= /usr/local
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
MUTANTS_BUILD ?= build-mutants
# The breaks make mutants applies: ids or shell patterns of ids, all when empty.
MUTANTS ?=
# Seconds each fuzz target runs: in make fuzz, and in make test so that a regression shows.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 5
# More options for the configuration of $(BUILD), e.g. CMAKE_ARGS='-DCMAKE_BUILD_TYPE=Debug'.
CMAKE_ARGS ?=
# What the demo runs, and nothing more.
DEMO_TARGETS = pontrel svcmgr svchost example-counter example-reminder

# CMake's own makes need not say which folders they enter and leave.
MAKEFLAGS += --no-print-directory
# The steps here run in order (the packages before the build); each build runs in parallel.
.NOTPARALLEL:

# Every time, and quietly: cheap when nothing changed, and it takes CMAKE_ARGS and a
# GoogleTest installed since the last run into account.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPONTREL_WERROR=ON \
	$(CMAKE_ARGS) >/dev/null

.PHONY: all build test demo bench clean deps deps-core deps-fuzz install test-sanitized fuzz \
	reliability-report mutants

all: build

# The programs, and the tests with what they check (manual pages, completion).
deps:
	@scripts/install-deps core test

deps-core:
	@scripts/install-deps core

# clang, for the sanitized build and the fuzz targets.
deps-fuzz:
	@scripts/install-deps fuzz

build: deps
	@$(configure)
	cmake --build $(BUILD) -j$(JOBS)

# The suite, the same suite under AddressSanitizer and UBSan, and each fuzz target briefly.
test: build deps-fuzz
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j$(JOBS)
	ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/test-sanitized
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) scripts/fuzz $(TEST_FUZZ_SECONDS)

test-sanitized: deps deps-fuzz
	ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/test-sanitized

fuzz: deps-core deps-fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

# Each deliberate break of tests/mutants/breaks in turn, in a copy of the tree in
# $(MUTANTS_BUILD)/, and the suite run against it: fails when a break survives.
mutants: deps
	set -f; JOBS=$(JOBS) MUTANTS_BUILD=$(MUTANTS_BUILD) scripts/mutants $(MUTANTS)

# Runs the fault, load and security tests and the fuzz targets, and writes docs/reliability.md.
reliability-report: build deps-fuzz
	@scripts/install-deps report
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/reliability-report

# Only the demo's programs; their build's output goes to a log, shown if it fails.
demo: deps-core
	@$(configure)
	@echo "building $(DEMO_TARGETS) in $(BUILD)/ (log: $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS) >$(BUILD)/demo-build.log 2>&1 || \
		{ tail -40 $(BUILD)/demo-build.log; exit 1; }
	@scripts/demo $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Release build in build-release/, benchmarks of the tool and the runtime: bench/results.md.
bench:
	bench/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(MUTANTS_BUILD)
