// Start-up of the firmware on a Cortex-M target: the vector table, the
// reset handler that enables the floating-point unit, lays out memory and
// calls pil_main(), and a handler for every fault.
#include <cstdint>

#include "firmware/semihosting.h"

// Symbols of the linker script (cortex_m.ld).
extern "C" {
extern std::uint32_t __data_load[];
extern std::uint32_t __data_start[];
extern std::uint32_t __data_end[];
extern std::uint32_t __bss_start[];
extern std::uint32_t __bss_end[];
extern std::uint32_t __stack_top[];
[[noreturn]] void pil_main();
[[noreturn]] void Reset_Handler();
[[noreturn]] void Fault_Handler();
void init_memory();
}

// The reset handler: first of all the floating-point unit, since the code
// compiled for a hard-float ABI may use its registers anywhere. CPACR
// (0xE000ED88) bits 20-23 give full access to coprocessors 10 and 11; the
// barriers make the change visible before the next instruction.
extern "C" [[gnu::naked, noreturn]] void Reset_Handler() {
  asm volatile(
      "ldr r0, =0xE000ED88\n"
      "ldr r1, [r0]\n"
      "orr r1, r1, #(0xF << 20)\n"
      "str r1, [r0]\n"
      "dsb\n"
      "isb\n"
      "bl init_memory\n"
      "bl pil_main\n");
}

// .data from its load image, .bss zeroed. The copies go through volatile
// pointers so that the compiler makes no call of memcpy or memset of them:
// the firmware links no C library.
extern "C" void init_memory() {
  volatile std::uint32_t* to = __data_start;
  const volatile std::uint32_t* from = __data_load;
  while (to < __data_end) *to++ = *from++;
  for (volatile std::uint32_t* p = __bss_start; p < __bss_end;) *p++ = 0;
}

// Any fault stops the target with a run-time error: QEMU exits with status
// 1 and the bench reports that the target stopped.
extern "C" [[noreturn]] void Fault_Handler() {
  vsi::pil::semihosting::exit(vsi::pil::semihosting::kRunTimeError);
}

namespace {
using Vector = void (*)();
}  // namespace

// The vector table at address 0: the initial stack pointer, then the
// handlers of the reset and of the system exceptions (NMI, HardFault,
// MemManage, BusFault, UsageFault, 4 reserved, SVCall, DebugMonitor,
// reserved, PendSV, SysTick). No interrupt is enabled.
extern "C" [[gnu::used, gnu::section(".vectors")]] const Vector vector_table[16] = {
    reinterpret_cast<Vector>(__stack_top),
    Reset_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Fault_Handler,
    Fault_Handler,
    nullptr,
    Fault_Handler,
    Fault_Handler,
};
