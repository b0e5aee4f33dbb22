# `make` alone prints `make help`: the targets, one line each.
.DEFAULT_GOAL := help

PACKAGES := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib \
            cmake ninja-build g++ libgtest-dev libbenchmark-dev libunicorn-dev libsdl2-dev \
            libpng-dev libelf-dev libcli11-dev gdb-multiarch openocd xvfb xdotool x11-apps libx11-dev \
            cppcheck clang-tidy clang-format sigrok-cli gtkwave valgrind libdw-dev netpbm llvm python3

MISSING = $(shell for p in $(PACKAGES); do \
            dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; \
          done)

OUT ?= out
MANDELSIM := build/host/sim/mandelsim

.PHONY: help deps build build-host build-mandelsim build-asan build-firmware run screenshot check lint test format load load-check load-emulated measure measure-emulated flash flash-emulated clean

IMAGE := build/firmware/firmware/mandelbrot.elf
FLASH_IMAGE := build/firmware/firmware/mandelbrot-flash.elf
# The emulated board's flash and option bytes, kept across runs as a board's are.
BOARD_FLASH ?= $(OUT)/board-flash.bin
OPENOCD ?= openocd

# The generated sine table keeps the generator's layout.
FORMATTED = $(shell git ls-files '*.cpp' '*.hpp' '*.c' '*.h' | grep -v '^firmware/app/sine_table.cpp$$')

help:
	@echo "make run          build mandelsim and the ARM image; the emulated image in a window when a display"
	@echo "                  answers, otherwise the native headless demo, its pictures in $(OUT)/;"
	@echo "                  ARGS='...' passes options to mandelsim run (make run ARGS='--native --scale 3')"
	@echo "make screenshot   redraw the README's pictures under Xvfb: docs/window.png (the window) and"
	@echo "                  docs/vcd-bring-up.png (GTKWave on the dump with docs/bring-up.gtkw)"
	@echo "make check        build host and firmware, run the tests without static analysis or sanitizers"
	@echo "make lint         cppcheck, clang-tidy and the layer check over the host build: any finding fails"
	@echo "make test         everything CI runs: every preset built, every test, static analysis, sanitizers"
	@echo "make bench        build the host preset and the ARM image, run every benchmark (about 3 minutes)"
	@echo "make format       apply .clang-format to the C++ sources"
	@echo "make build        build the three presets (host, host-asan, firmware) without testing"
	@echo "make flash        program the boot loader and the image into a real board's flash over its ST-LINK,"
	@echo "                  check it and reset the board, which then starts the explorer at every power-on"
	@echo "make load         write the image into a real board's RAM over its ST-LINK and start it (gone at power-off)"
	@echo "make load-check   check that OpenOCD accepts tools/board.cfg (no board needed)"
	@echo "make measure      the last picture's time on a board running the explorer, read over its ST-LINK"
	@echo "make measure-emulated  what make measure does, against the emulated board (it counts instructions)"
	@echo "make load-emulated  what make load does, against the emulated board: OpenOCD through tools/board.cfg"
	@echo "                  on mandelsim's ST-LINK endpoint (the run in a window when a display answers)"
	@echo "make flash-emulated  what make flash does, against the emulated board, whose flash is BOARD_FLASH"
	@echo "                  (default $(BOARD_FLASH)); then the board powered on from it (in a window when one answers)"
	@echo "make deps         install the Debian packages the project needs (as root), or name the missing"
	@echo "make clean        remove build/ (recordings and shots in $(OUT)/ stay)"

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

# Only what it runs, not every test, fuzzer and benchmark, built quietly: the build's output (its
# progress, the image's size table) goes to RUN_LOG and is shown only when a step fails. With a
# display that answers, the window on the emulated image, as `mandelsim run` opens it; without
# one, the native headless demo, with one line that says why. ARGS go to `mandelsim run`; an
# option only the emulated image takes (--image, --gdb, --stlink, --profile, --blank, --run-idle,
# --flash, --device-id) makes the headless run the emulated one, since --native would refuse it.
RUN_LOG := build/run-build.log
ARGS ?=

run: deps
	@mkdir -p build $(OUT)
	@echo "make run: building mandelsim and the ARM image (output in $(RUN_LOG))"
	@{ cmake --preset firmware && cmake --build --preset firmware && \
	   cmake --preset host && cmake --build --preset host --target mandelsim; } >$(RUN_LOG) 2>&1 || \
	 { status=$$?; cat $(RUN_LOG); echo "make run: the build failed (its output above)" >&2; exit $$status; }
	@way="--native"; what="the native demo"; \
	case " $(ARGS) " in *" --image"*|*" --gdb"*|*" --stlink"*|*" --profile"*|*" --blank"*|*" --run-idle"*|\
	     *" --flash"*|*" --device-id"*) \
	    way=""; what="the emulated image";; esac; \
	if [ -z "$$DISPLAY" ]; then \
	    echo "make run: DISPLAY is not set: running $$what headless"; \
	    set -- $(MANDELSIM) run $$way --headless --out $(OUT) $(ARGS); \
	elif ! xdotool getdisplaygeometry >/dev/null 2>&1; then \
	    echo "make run: the display $$DISPLAY does not answer: running $$what headless"; \
	    set -- $(MANDELSIM) run $$way --headless --out $(OUT) $(ARGS); \
	else \
	    set -- $(MANDELSIM) run --out $(OUT) $(ARGS); \
	fi; \
	echo "$$*"; exec "$$@"

# The README's pictures, each on an X server of its own: the emulated image's first view in a
# window, and GTKWave's view of the bring-up's dump.
screenshot: deps build-firmware
	cmake --preset host >/dev/null
	cmake --build --preset host --target mandelsim
	tools/screenshot.sh $(MANDELSIM) $(IMAGE) docs/window.png
	tools/gtkwave_view.sh $(MANDELSIM) $(IMAGE) docs/bring-up.gtkw docs/vcd-bring-up.png

check: build-firmware build-host
	ctest --preset host -LE static

lint: deps
	cmake --preset host >/dev/null
	ctest --preset host -L static

# The image first: the host tests read it back.
test: build-firmware
	$(MAKE) --no-print-directory build-host build-asan
	ctest --preset host
	ctest --preset host-asan

# OpenOCD's "open failed" does not say what to look at: the steps on a real board add this.
PROBE_HINT := if the probe could not be opened, check its USB connection, the permission to use it (the udev rules the openocd package installs) and that no other program holds it

# A real board on its ST-LINK: the image into AXI SRAM, SP and PC from its vector table, run.
load: build-firmware
	@$(OPENOCD) -f tools/board.cfg -c "load_and_start $(IMAGE)" || { status=$$?; \
	  echo "make load: $(PROBE_HINT)" >&2; \
	  exit $$status; }

# A real board on its ST-LINK: the boot loader and the image as its payload into flash, checked, then
# a reset into the boot loader. The board file checks the chip's line and protection first.
flash: build-firmware
	@$(OPENOCD) -f tools/board.cfg -c "flash_and_start $(FLASH_IMAGE)" || { status=$$?; \
	  echo "make flash: $(PROBE_HINT)" >&2; \
	  exit $$status; }

# OpenOCD reads the configuration and stops before it needs the probe.
load-check:
	$(OPENOCD) -f tools/board.cfg -c shutdown

# The emulated board alone, for the targets that run it in the board's place.
build-mandelsim: deps
	cmake --preset host >/dev/null
	cmake --build --preset host --target mandelsim

# `make load` with the emulated board in the board's place: only the probe's backend differs.
load-emulated: build-firmware build-mandelsim
	@mkdir -p $(OUT)
	tools/load_emulated.sh $(MANDELSIM) $(OUT) $(OPENOCD) load_and_start $(IMAGE) --blank

# `make flash` with the emulated board in the board's place, its flash kept in BOARD_FLASH; then the
# board powered on from it.
flash-emulated: build-firmware build-mandelsim
	@mkdir -p $(OUT)
	tools/flash_emulated.sh $(MANDELSIM) $(OUT) $(OPENOCD) $(FLASH_IMAGE) $(BOARD_FLASH)

# Speed is measured here, never in a test: each benchmark the host preset built, in turn, on a
# machine otherwise idle.
bench: build-firmware build-host
	@for b in build/host/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $${b##*/}"; "$$b" || exit 1; done

# The explorer keeps the cycles of its last whole picture in DTCM; OpenOCD reads them while the
# board runs (after `make load` or `make flash` and a key that leaves the title) and prints them
# at the core clock. The emulated core takes one cycle per instruction: there the figure counts
# instructions, not the Cortex-M7's cycles (bench_render_image prices them on LLVM's model).
CORE_CLOCK_HZ := 280000000

measure: build-firmware
	@$(OPENOCD) -f tools/board.cfg -c "measure_frame $$(tools/frame_cycles_address.sh $(IMAGE)) $(CORE_CLOCK_HZ)" || { \
	  status=$$?; echo "make measure: $(PROBE_HINT)" >&2; exit $$status; }

measure-emulated: build-firmware build-mandelsim
	@mkdir -p $(OUT)
	tools/measure_emulated.sh $(MANDELSIM) $(OUT) $(OPENOCD) $(IMAGE) $(CORE_CLOCK_HZ)

format:
	clang-format -i --style=file $(FORMATTED)

clean:
	rm -rf build
