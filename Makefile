# Two entry points for a fresh Debian machine:
#   make demo  - install packages, build, render the demo
#   make test  - install packages, build, run every test
BUILD_DIR ?= build
PYTHON ?= /usr/bin/python3
JOBS ?= $(shell nproc)

.PHONY: all deps configure build check-reconfigure test demo clean
CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DPython3_EXECUTABLE=$(PYTHON)

all: build

deps:
	./scripts/install-deps

configure: deps
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A second configure must change no build command, or `make demo` after `make test`
# rebuilds what did not change. ninja's dry run cannot tell (it stops at the glob
# check's re-run of CMake), so ninja runs: nothing may be left for it to do.
check-reconfigure: build
	$(CONFIGURE) > /dev/null
	@out=$$(ninja -C $(BUILD_DIR) -d explain 2>&1); \
	if ! printf '%s\n' "$$out" | grep -qx 'ninja: no work to do\.'; then \
	  printf '%s\n' "$$out"; echo "A second configure changed build commands (see above)."; exit 1; \
	fi

test: check-reconfigure
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	ORVANE_BUILD_DIR=$(abspath $(BUILD_DIR)) $(PYTHON) -m pytest -q tests/python

demo: build
	ORVANE_BUILD_DIR=$(abspath $(BUILD_DIR)) PYTHONPATH=$(abspath $(BUILD_DIR))/python $(PYTHON) scripts/demo.py

clean:
	rm -rf $(BUILD_DIR)
