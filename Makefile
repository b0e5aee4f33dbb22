# make run   - build everything and run the main job
# make test  - build every preset, run all tests, build the ARM image
# make deps  - install the Debian packages the project needs (as root), or say which are missing

PACKAGES := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
            cmake ninja-build g++ libgtest-dev libbenchmark-dev libunicorn-dev libsdl2-dev \
            libpng-dev libelf-dev libcli11-dev gdb-multiarch openocd xvfb xdotool x11-apps libx11-dev \
            cppcheck clang-tidy sigrok-cli valgrind

MISSING = $(shell for p in $(PACKAGES); do \
            dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
          done)

OUT ?= out
MANDELSIM := build/host/sim/mandelsim

.PHONY: deps build build-host build-asan build-firmware run test load load-check clean

IMAGE := build/firmware/firmware/mandelbrot.elf
OPENOCD ?= openocd

deps:
	@missing="$(MISSING)"; \
	if [ -z "$$missing" ]; then exit 0; fi; \
	if [ "$$(id -u)" = 0 ]; then \
	    echo "installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	else \
	    echo "missing packages; run:"; echo "  sudo apt-get install $$missing"; exit 1; \
	fi

build-host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host

build-asan: deps
	cmake --preset host-asan >/dev/null
	cmake --build --preset host-asan

build-firmware: deps
	cmake --preset firmware >/dev/null
	cmake --build --preset firmware

build: build-firmware build-host build-asan

run: build-host build-firmware
	@mkdir -p $(OUT)
	$(MANDELSIM) run --native --headless --out $(OUT)

# The image first: the host tests read it back.
test: build-firmware
	$(MAKE) --no-print-directory build-host build-asan
	ctest --preset host
	ctest --preset host-asan

# A real board on its ST-LINK: the image into AXI SRAM, SP and PC from its vector table, run.
load: build-firmware
	$(OPENOCD) -f tools/board.cfg -c "load_and_start $(IMAGE)"

# OpenOCD reads the configuration and stops before it needs the probe.
load-check:
	$(OPENOCD) -f tools/board.cfg -c shutdown

clean:
	rm -rf build $(OUT)
