/* What the firmware of the tests and of the example needs of the board:
   text to the host's console and an exit status, both through semihosting
   (the debugger's, or qemu's with -semihosting). A real firmware has its
   own console in place of this. */
#ifndef VARNOLT_FIRMWARE_BOARD_H
#define VARNOLT_FIRMWARE_BOARD_H

#include <stdint.h>

/* Writes a NUL-terminated text to the host's console. */
void BoardPrint(const char* text);

/* Writes `value` in decimal. */
void BoardPrintNumber(uint32_t value);

/* The deepest the stack has grown since BoardPaintStack, which fills the
   free stack below the caller's frame with a pattern: the bytes from the
   top of RAM down to the lowest one no longer holding it. */
void BoardPaintStack(void);
uint32_t BoardStackUsed(void);

/* Ends the run: the host (qemu) exits with `status`, 0 to 255. */
void BoardExit(int status) __attribute__((noreturn));

#endif
