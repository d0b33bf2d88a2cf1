/* Firmware that ends with a status other than 0 (exit_status.elf) or with
   a fault (fault.elf): the check that a firmware's failure reaches the
   test's status through qemu (see check_exit_status.cmake). */
#include <stdint.h>

#include "board.h"

int main(void) {
#ifdef VARNOLT_FAULT
    /* A read where the board has nothing: a bus fault, taken as a hard fault. */
    BoardPrint("reading where nothing is\n");
    return (int)*(volatile uint32_t*)0xF0000000u;
#else
    BoardPrint("returning 42\n");
    return 42;
#endif
}
