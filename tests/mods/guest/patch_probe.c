/* A function whose whole body is one immediate load, at a global label the
   test finds in the ELF: the mod plan rewrites that instruction in RAM
   before the program's entry runs, so the program prints the patched
   value, or the original one when the plan's guard does not match. */
#include "hw.h"

uint32_t patch_probe_value(void);
__asm__(".text\n"
        ".globl patch_probe_value\n"
        ".type patch_probe_value, @function\n"
        ".set push\n.set noreorder\n"
        "patch_probe_value:\n"
        "\tjr $ra\n"
        "\tori $v0, $zero, 0x1234\n"
        ".set pop\n");

int main(void)
{
    bios_printf("patch_probe: value %08x\n", (unsigned)patch_probe_value());
    bios_printf("patch_probe: done\n");
    for (;;) {
    }
    return 0;
}
