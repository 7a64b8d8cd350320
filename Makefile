# The two commands of the README: `make run` and `make test`. Both install what is
# missing, configure with CMake and Ninja, and build.
JOBS ?= $(shell nproc)
BUILD ?= build
APPLET ?= examples/Hello.app
CMAKE_FLAGS ?=

.PHONY: all deps build run test sanitize test-sanitize bench format clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Runs a copy in $(BUILD)/applets: an applet writes its properties back into its script, and
# the example in the tree stays as it is. The copy is kept, so a property counts across runs.
run: build
	@mkdir -p $(BUILD)/applets
	@[ -d "$(BUILD)/applets/$(notdir $(APPLET))" ] || cp -r "$(APPLET)" "$(BUILD)/applets/"
	./$(BUILD)/lumetto run "$(BUILD)/applets/$(notdir $(APPLET))"

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DLUMETTO_SANITIZE=ON -DLUMETTO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

sanitize: test-sanitize

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || true; done

format:
	find src tests bench pellock fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-sanitize
