# Entry points. Every target installs what is missing first (scripts/setup.sh).
PRESET ?= default
BUILD  := build

# Tests whose subject is concurrency also run under ThreadSanitizer.
TSAN_TESTS := MainLoop.*:Dialog.*:Application.*:Listeners.*:WindowStateDebounce.*:Channels.*
TSAN_APP_TESTS := Streams.*

# The fast suites (no display, no front-end build) also run under
# AddressSanitizer and UndefinedBehaviorSanitizer; the first report fails the run.
ASAN_TESTS := wexa_tests wexa_codec_tests wexa_http_tests wexa_tsgen_tests wexa_fuzz_tests terravo_tests terravo_fuzz_tests
ASAN_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: all setup configure build asan tsan windows windows-build windows-test test bench run bindings clean

all: build

setup:
	@./scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET)

build: configure
	@cmake --build --preset $(PRESET)

tsan: setup
	@test -f build-tsan/build.ninja || cmake --preset tsan
	@cmake --build --preset tsan
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/wexa_tests --gtest_filter='$(TSAN_TESTS)' --gtest_brief=1
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/terravo_tests --gtest_filter='$(TSAN_APP_TESTS)' --gtest_brief=1

asan: setup
	@test -f build-debug/build.ninja || cmake --preset debug
	@cmake --build --preset debug
	@for t in $(ASAN_TESTS); do echo "$$t (address and undefined-behaviour sanitizers)"; \
	  $(ASAN_ENV) build-debug/bin/$$t --gtest_brief=1 || exit 1; done

# The Windows programs alone (cross-compiled with mingw-w64).
windows: setup
	@test -f build-windows/build.ninja || cmake --preset windows
	@cmake --build --preset windows --target terravo terravo-cli

# Everything of the Windows build, and its tests under Wine, followed by the
# byte-for-byte comparison of worlds with the Linux build.
windows-build: setup
	@test -f build-windows/build.ninja || cmake --preset windows
	@cmake --build --preset windows

windows-test: build windows-build
	@./scripts/windows-tests.sh build-windows $(BUILD)

# The sanitizer runs come first; the Windows suites follow the Linux ones.
test: build asan tsan
	@ctest --preset $(PRESET)
	@$(MAKE) --no-print-directory windows-test

bench: build
	@$(BUILD)/bin/terravo-bench
	@$(BUILD)/bin/wexa-codec-bench
	@$(BUILD)/bin/wexa-ipc-bench
	@$(BUILD)/bin/terravo-stream-bench
	@$(BUILD)/bin/wexa-linux-bench
	@$(BUILD)/bin/terravo-viewer-bench
	@$(BUILD)/bin/terravo-cli bench --threads 1 --seconds 3
	@$(BUILD)/bin/terravo-cli bench --threads 1 --seconds 3 --no-trees
	@$(BUILD)/bin/terravo-cli bench --threads $$(nproc) --seconds 3

run: build
	@./scripts/run.sh $(BUILD)/bin/terravo

# Regenerates the viewer's TypeScript bindings from the program's services.
bindings: build
	@WEXA_GENERATE=app/wexa_frontend/src/bindings.ts $(BUILD)/bin/terravo

clean:
	rm -rf $(BUILD) build-debug build-tsan build-windows
