# Entry points. Every target installs what is missing first (scripts/setup.sh).
PRESET ?= default
BUILD  := build

.PHONY: all setup configure build test bench run clean

all: build

setup:
	@./scripts/setup.sh

configure: setup
	@test -f $(BUILD)/build.ninja || cmake --preset $(PRESET)

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET)

bench: build
	@$(BUILD)/bin/terravo-bench
	@$(BUILD)/bin/terravo-cli bench --threads 1 --seconds 3
	@$(BUILD)/bin/terravo-cli bench --threads 1 --seconds 3 --no-trees
	@$(BUILD)/bin/terravo-cli bench --threads $$(nproc) --seconds 3

run: build
	@echo "The Terravo desktop program is not part of the build yet; once it is, 'make run' starts $(BUILD)/bin/terravo."
	@echo "Meanwhile, the generator answers from the command line:"
	@$(BUILD)/bin/terravo-cli seed wexa
	@$(BUILD)/bin/terravo-cli bench --threads 1 --seconds 1

clean:
	rm -rf $(BUILD) build-debug
