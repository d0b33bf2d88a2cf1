/* The memory of qemu's mps2-an385 board (an FPGA image of a Cortex-M3
   system) as the firmware uses it: the 4 MiB of code memory at 0 stand
   for the flash, with the vector table at its start, and the 4 MiB of
   SRAM at 0x20000000 hold the data, the zeroed data and the stack, which
   grows down from its top. (qemu's monitor shows the board's map with
   `info mtree`.) The start-up (startup.c) copies .data from flash and
   zeroes .bss. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

ENTRY(ResetHandler)

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwinding tables: the code has no exceptions, but libgcc's helpers
     may bring entries. */
  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  /* At least this much between the end of .bss and the top of RAM. */
  ASSERT(__stack_top - __bss_end >= 16K, "no room for the stack")
}
