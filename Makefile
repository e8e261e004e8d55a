# The two everyday commands:
#   make run   - install what is missing, build (Release) and start the program
#   make test  - install what is missing, build and run every test
# CMAKE_ARGS adds options when the build folder is configured, e.g.
# CMAKE_ARGS=-DVELMORA_WERROR=ON (as CI builds) to fail on any warning.
# and the slower checks that CI runs after them:
#   make check-package    - build the Debian package and check it unpacked
#   make check-sanitizers - the tests under ASan+UBSan (build-asan) and TSan (build-tsan)
#   make fuzz             - every libFuzzer program for FUZZ_SECONDS (60) s (build-asan)
#   make check-format     - every C++ file laid out as .clang-format says
# Installing:
#   make install  - cmake --install into PREFIX (/usr/local unless set when
#                   the build was configured or given here); DESTDIR honoured
#   make package  - the Debian package build/velmora-image-converter_1.0-1_<arch>.deb
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The sanitizer and fuzz builds are heavy: two compile jobs at a time.
SAN_JOBS ?= 2

.PHONY: all deps configure build run test install package check-package check-sanitizers fuzz check-format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/velmora-image-converter

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Installs what the last build made (building first only when nothing is
# built), so that `make && sudo make install` does not rebuild as root.
install:
	@test -x $(BUILD_DIR)/velmora-image-converter || $(MAKE) build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) $(if $(PREFIX),--prefix "$(PREFIX)")

package: build
	cd $(BUILD_DIR) && cpack -G DEB

check-package: package
	@bash scripts/check-package.sh $(BUILD_DIR)

check-sanitizers: deps
	@JOBS=$(SAN_JOBS) bash tests/sanitizers/check.sh

fuzz: deps
	@JOBS=$(SAN_JOBS) bash fuzz/run.sh

check-format: deps
	@bash scripts/check-format.sh

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan
