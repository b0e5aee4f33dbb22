// The main routine until the program flow lands: the board's early set-up, then a reset.
#include "firmware/board/board_init.hpp"
#include "firmware/board/startup.hpp"

int main()
{
    board::board_early_init();
    board::system_reset();
}
