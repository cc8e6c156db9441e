#include "bus/bus_hooks.h"

#include "bus/psx_mmio.h"

void bus_register_hooks(void)
{
    g_psx_io_port = {mmio_read32,  mmio_read16,     mmio_read8,       mmio_write32,    mmio_write16,
                     mmio_write8,  mmio_write8_reg, mmio_write16_reg, mmio_cpu_store,  mmio_reset};
}
