# The two everyday commands:
#   make run   - install what is missing, build (Release) and start the program
#   make test  - install what is missing, build and run every test
# and the slower checks that CI runs after them:
#   make check-sanitizers - the tests under ASan+UBSan (build-asan) and TSan (build-tsan)
#   make fuzz             - every libFuzzer program for FUZZ_SECONDS (60) s (build-asan)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The sanitizer and fuzz builds are heavy: two compile jobs at a time.
SAN_JOBS ?= 2

.PHONY: all deps configure build run test check-sanitizers fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/velmora-image-converter

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

check-sanitizers: deps
	@JOBS=$(SAN_JOBS) bash tests/sanitizers/check.sh

fuzz: deps
	@JOBS=$(SAN_JOBS) bash fuzz/run.sh

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
