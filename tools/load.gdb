# Loads mandelbrot.elf into the board's RAM and starts it, as the board has no boot loader for it:
# the sections go to their load addresses in AXI SRAM, then the core takes its stack pointer and
# its first instruction from words 0 and 1 of the vector table at 0x24000000.
#
# The same steps work against OpenOCD's GDB server on a real board and against
# `mandelsim run --gdb PORT --blank`:
#   gdb-multiarch -ex "target remote :PORT" -x tools/load.gdb mandelbrot.elf
# (OpenOCD's default GDB port is 3333.) And through OpenOCD on the emulated board's probe,
# `mandelsim run --stlink PORT --blank`, with OpenOCD's GDB server on GDB's own pipe:
#   gdb-multiarch -ex "target remote | openocd -f tools/board.cfg -c 'hla_stlink_backend tcp PORT' \
#       -c 'gdb_port pipe' -c 'log_output openocd.log'" -x tools/load.gdb mandelbrot.elf
# Connect first; the script halts the core itself.

monitor reset halt
maintenance flush register-cache
load
set $sp = *(unsigned int *) 0x24000000
set $pc = *(unsigned int *) 0x24000004
continue
