/* The start of a run on a Cortex-M: the vector table (the initial stack
   pointer, then the handlers), and the reset handler, which copies the
   initialised data from flash to RAM, zeroes the rest, calls main and ends
   the run with its status. A fault ends the run too, with status 3, so
   that a test that goes wrong fails at once instead of hanging. */
#include <stdint.h>

#include "board.h"

/* From the linker script. */
extern uint32_t __data_start[], __data_end[], __data_load[], __bss_start[], __bss_end[];
extern uint32_t __stack_top[];

int main(void);

void ResetHandler(void) __attribute__((noreturn));
void ResetHandler(void) {
    const uint32_t* from = __data_load;
    for (uint32_t* to = __data_start; to < __data_end; ++to) {
        *to = *from++;
    }
    for (uint32_t* to = __bss_start; to < __bss_end; ++to) {
        *to = 0;
    }
    BoardExit(main());
}

static void FaultHandler(void) __attribute__((noreturn));
static void FaultHandler(void) {
    BoardPrint("fault: the processor stopped the firmware\n");
    BoardExit(3);
}

/* The sixteen system entries of ARMv6-M/ARMv7-M; the board's interrupts
   are not used. */
__attribute__((section(".vectors"), used)) static void (*const vectors[16])(void) = {
    (void (*)(void))(uintptr_t)__stack_top,
    ResetHandler,
    FaultHandler, /* NMI */
    FaultHandler, /* HardFault */
    FaultHandler, /* MemManage (ARMv7-M) */
    FaultHandler, /* BusFault (ARMv7-M) */
    FaultHandler, /* UsageFault (ARMv7-M) */
    0,
    0,
    0,
    0,
    FaultHandler, /* SVCall */
    0,
    0,
    FaultHandler, /* PendSV */
    FaultHandler, /* SysTick */
};
