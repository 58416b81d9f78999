/* Memory of the MPS2 boards in QEMU (mps2-an500, mps2-an386): code in
   SSRAM1 at 0, data and stack in SSRAM2/3 at 0x20000000.

   The block's own objects (the library's entry and its record) and the
   compiler's helpers (libgcc: soft-float double arithmetic) lie in sections
   of their own, bounded by symbols, so that their sizes can be read and the
   instructions executed in them counted. */
MEMORY
{
  CODE (rx) : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}

STACK_SIZE = 16K;
ENTRY(Reset_Handler)

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > CODE

  .block_text : ALIGN(4)
  {
    __block_text_start = .;
    *simuser.o(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
    __block_text_end = .;
  } > CODE

  .helpers_text : ALIGN(4)
  {
    __helpers_text_start = .;
    *libgcc.a:*(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
    __helpers_text_end = .;
  } > CODE

  .text : ALIGN(4)
  {
    *(.text .text.* .rodata .rodata.*)
    . = ALIGN(4);
  } > CODE

  /* What hosts read from the image's file, never its code: the parameters
     the block's record starts from (vsi_servo_parameters) and the version
     text. Kept although nothing refers to them. */
  .vsi_record : ALIGN(8) { KEEP(*(.vsi_record)) } > CODE
  .vsi_ident : { KEEP(*(.vsi_ident)) } > CODE

  .data : ALIGN(8)
  {
    __data_start = .;
    __block_data_start = .;
    *simuser.o(.data .data.*)
    __block_data_end = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > CODE
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    __bss_start = .;
    __block_bss_start = .;
    *simuser.o(.bss .bss.* COMMON)
    __block_bss_end = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    __stack_bottom = .;
    . += STACK_SIZE;
    __stack_top = .;
  } > RAM

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init_array* .fini_array*) }
}
