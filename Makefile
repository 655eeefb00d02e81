# Front door: configure, build and test with CMake.
BUILD ?= build
JOBS ?= 2
PREFIX ?= /usr/local

.PHONY: all build test demo bench clean deps install

all: build

deps:
	@scripts/install-deps core docs

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	scripts/demo $(BUILD)/bin

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Release build in build-release/, benchmarks against D-Bus peers: bench/results.md.
bench:
	bench/run

clean:
	rm -rf $(BUILD)
