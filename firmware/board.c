/* Semihosting on ARMv6-M and ARMv7-M: the call number in r0, its argument
   in r1, and the breakpoint 0xAB, which the host takes. */
#include "board.h"

enum {
    SysWrite0 = 0x04,
    /* The extended exit: a block of the reason and a status, so that the
       status reaches the host (the plain SYS_EXIT of 32-bit ARM has none). */
    SysExitExtended = 0x20,
    ApplicationExit = 0x20026,
};

static uint32_t Semihost(uint32_t call, const void* argument) {
    register uint32_t r0 __asm__("r0") = call;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void BoardPrint(const char* text) {
    Semihost(SysWrite0, text);
}

void BoardPrintNumber(uint32_t value) {
    char digits[11];
    char* at = digits + sizeof digits;
    *--at = '\0';
    do {
        *--at = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    BoardPrint(at);
}

extern uint32_t __bss_end[], __stack_top[];
enum { Paint = 0x5AC3A55Cu };

void BoardPaintStack(void) {
    /* Below this frame, with a margin for the calls it makes. */
    const uintptr_t below = (uintptr_t)__builtin_frame_address(0) - 256;
    for (volatile uint32_t* at = __bss_end; (uintptr_t)at < below; ++at) {
        *at = Paint;
    }
}

uint32_t BoardStackUsed(void) {
    const uint32_t* at = __bss_end;
    while (at < __stack_top && *at == Paint) {
        ++at;
    }
    return (uint32_t)((uintptr_t)__stack_top - (uintptr_t)at);
}

void BoardExit(int status) {
    const uint32_t block[2] = {ApplicationExit, (uint32_t)status};
    Semihost(SysExitExtended, block);
    for (;;) {
    }
}
