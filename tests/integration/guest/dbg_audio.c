/* A guest whose SPU output a debug client records: it uploads a looping
   1 kHz ADPCM sine to sound RAM by DMA channel 4, keys voice 0 on at
   44,100 Hz with a held sustain, writes 0xC0DEC0DE to 0x800F0400 and then
   waits on VBlank forever. */
#include "hw.h"
#include "sine_adpcm.h"

#define SPU_VOICE0 0x1F801C00u
#define SPU_CNT IO16(0x1F801DAA)
#define SPU_STAT IO16(0x1F801DAE)
#define SOUND_ADDR 0x1000u

int main(void)
{
    gpu_setup();
    bios_printf("dbg_audio: start\n");
    SPU_CNT = 0x0000;
    IO16(0x1F801D80) = 0x3FFF; /* main volume */
    IO16(0x1F801D82) = 0x3FFF;
    IO16(0x1F801DA4) = 0xFFFF; /* IRQ address out of the way */
    IO16(0x1F801DA6) = SOUND_ADDR / 8;
    SPU_CNT = 0x8020; /* on, DMA write */
    for (int i = 0; i < 1000 && (SPU_STAT & 0x3F) != 0x20; ++i)
        ;
    DPCR |= 0x8u << 16;
    IO32(0x1F8010C0) = (uint32_t)sine_adpcm;
    IO32(0x1F8010C4) = ((SINE_ADPCM_BYTES / 16) << 16) | 4;
    IO32(0x1F8010C8) = 0x01000201;
    for (int i = 0; i < 100000 && (IO32(0x1F8010C8) & 0x01000000); ++i)
        ;
    SPU_CNT = 0x8000;
    IO16(SPU_VOICE0 + 0x0) = 0x3FFF;
    IO16(SPU_VOICE0 + 0x2) = 0x3FFF;
    IO16(SPU_VOICE0 + 0x4) = 0x1000;
    IO16(SPU_VOICE0 + 0x6) = SOUND_ADDR / 8;
    IO16(SPU_VOICE0 + 0x8) = (44 << 8) | (10 << 4) | 8;
    IO16(SPU_VOICE0 + 0xA) = 0x1FC0;
    IO16(0x1F801D88) = 0x0001; /* key on voice 0 */
    IO16(0x1F801D8A) = 0x0000;
    *(volatile uint32_t *)0x800F0400 = 0xC0DEC0DEu;
    bios_printf("dbg_audio: keyed\n");
    for (;;)
        wait_vblank();
    return 0;
}
