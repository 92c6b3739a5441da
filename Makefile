# Thin wrapper over CMake; every target installs what it needs first.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench fuzz test-sanitize package screenshot clean

all: build

deps:
	@scripts/install-deps.sh base

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The programs alone, so that the window shows without waiting for the tests.
run: configure
	cmake --build $(BUILD) -j$(JOBS) --target tavirel tavirel-fade
	@if [ -x $(BUILD)/bin/tavirel ]; then $(BUILD)/bin/tavirel; else $(BUILD)/bin/tavirel-fade --help; fi

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

bench:
	@scripts/install-deps.sh base bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build-bench -j$(JOBS)
	bench/run.sh build-bench

fuzz:
	@scripts/install-deps.sh base fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_FUZZ=ON -DBUILD_APP=OFF -DBUILD_TESTING=OFF -DBUILD_CLI=OFF
	cmake --build build-fuzz -j$(JOBS)

test-sanitize:
	@scripts/install-deps.sh base
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIREL_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

package: build
	@scripts/install-deps.sh desktop
	cd $(BUILD) && cpack -G DEB

screenshot: build
	@scripts/install-deps.sh desktop
	scripts/screenshot.sh $(BUILD)/bin/tavirel docs/screenshot.png

clean:
	rm -rf build build-bench build-fuzz build-asan
