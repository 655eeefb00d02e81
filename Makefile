# Front door: configure, build and test with CMake.
BUILD ?= build
JOBS ?= 2
PREFIX ?= /usr/local
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs: in make fuzz, and in make test so that a regression shows.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 5

.PHONY: all build test demo bench clean deps install deps-fuzz test-sanitized fuzz reliability-report

all: build

deps:
	@scripts/install-deps core docs

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

# clang, for the sanitized build and the fuzz targets.
deps-fuzz:
	@scripts/install-deps fuzz

# The suite, the same suite under AddressSanitizer and UBSan, and each fuzz target briefly.
test: build deps-fuzz
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)
	ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/test-sanitized
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) scripts/fuzz $(TEST_FUZZ_SECONDS)

test-sanitized: deps deps-fuzz
	ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) scripts/test-sanitized

fuzz: deps deps-fuzz
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

# Runs the fault, load and security tests and the fuzz targets, and writes docs/reliability.md.
reliability-report: build deps-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/reliability-report

demo: build
	scripts/demo $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Release build in build-release/, benchmarks of the tool and the runtime: bench/results.md.
bench:
	bench/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
