# The newcomer's path: `make run` and `make test` on a fresh Debian 12 machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build build-asan build-fuzz run relay test unit clean

all: build

deps:
	@tools/install-deps

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFYX_SANITIZE=ON $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets only: clang with libFuzzer.
$(FUZZ_BUILD)/build.ninja: CMakeLists.txt | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFYX_FUZZ=ON $(CMAKE_ARGS)

build-fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fyx_fuzz

run: build
	$(BUILD)/bin/fyxsvc $(ARGS)

# The emulated phone alone and modrelay on it (BASEBAND=... sets ro.baseband).
relay: build
	@tools/run-relay $(BUILD) $(BASEBAND)

# Unit, component and end-to-end tests in the normal and the sanitizer build,
# then each fuzz target for a bounded time.
test: build build-asan build-fuzz
	@tools/run-tests $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD):fuzz

unit: build
	@tools/run-tests $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
