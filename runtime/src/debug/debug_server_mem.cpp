// Guest memory and register commands.
//
// Reads go through the raw bus, but a device register is read (with the
// side effects a guest read has) only when the request says "mmio":1;
// without it the I/O window reads as 0 and leaves the devices alone.
// Writes reach only main RAM (and its mirrors) and the scratchpad, through
// the host store path, so a stray address cannot poke a device.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_server_commands.h"
#include "debug_server_protocol.h"
#include "diagnostics/diag_stamps.h"
#include "machine/psx_mmio.h"
#include "psx_memory.h"

namespace {

// Expects a physical address, so the caller strips the segment bits first. Both ends belong to the
// window.
bool in_io_window(uint32_t phys) { return phys >= PSX_IO_BASE && phys <= PSX_IO_END; }

// Dropping the top three bits makes 0x80010000 and 0xA0010000 the same physical address,
// 0x00010000. Accepted are the first 8 MB, which hold main RAM and its mirrors, and the 1 KB
// scratchpad.
bool writable(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return p < 0x800000u || (p >= 0x1F800000u && p <= 0x1F8003FFu);
}

// Strict "addr"/"hex" value of the bulk write: a string without escapes.
bool bulk_string(const char* json, const char* key, const char** s, size_t* n)
{
    // The result points into the request text and has no terminator of its own. The caller must go
    // by the length and use it only while the request is in memory.
    const char* v = json_find_value(json, key);
    if (!v || *v != '"')
        return false;
    const char* e = v + 1;
    while (*e && *e != '"') {
        // An escape is refused because the bytes are used as they stand, without decoding. The
        // test below then tells a closing quote from a request that ended too early.
        if (*e == '\\' || (unsigned char)*e < 0x20)
            return false;
        ++e;
    }
    if (*e != '"')
        return false;
    *s = v + 1;
    *n = (size_t)(e - v - 1);
    return true;
}

int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

// General register 29 is the stack pointer by MIPS convention. Without a CPU the result is 0.
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

// Returns null when the bytes were written, otherwise a fixed error text that need not be freed.
// All checks come before the first store, so a refused request leaves memory unchanged.
const char* debug_bulk_write(const char* json)
{
    const char* hex;
    size_t hex_len;
    if (!bulk_string(json, "hex", &hex, &hex_len))
        return "missing or invalid hex string";
    uint32_t addr = 0;
    const char* as;
    size_t an;
    // An address in quotes is read as hexadecimal with or without 0x, while a bare number is
    // decimal: "100" means 0x100, but 100 means 0x64.
    if (bulk_string(json, "addr", &as, &an)) {
        // A lone "0x" shrinks to no digits here and is refused by the length test below. Eight
        // digits at most keep the sum within 32 bits.
        if (an > 1 && as[0] == '0' && (as[1] == 'x' || as[1] == 'X')) {
            as += 2;
            an -= 2;
        }
        if (an < 1 || an > 8)
            return "bad addr";
        for (size_t i = 0; i < an; ++i) {
            const int d = hexval(as[i]);
            if (d < 0)
                return "bad addr";
            addr = addr * 16 + (uint32_t)d;
        }
    } else {
        // A quoted address that bulk_string refused also arrives here and fails, since its first
        // character is not a digit.
        const char* v = json_find_value(json, "addr");
        if (!v || *v < '0' || *v > '9')
            return "missing or invalid addr";
        uint64_t x = 0;
        const char* p = v;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + (uint64_t)(*p - '0');
            // Tested after each digit, so x stays far below the limit of 64 bits however long the
            // number is: 4294967295 passes and 4294967296 is refused.
            if (x > 0xFFFFFFFFull)
                return "bad addr";
            ++p;
        }
        // JSON allows no leading zeros, so 0 passes and 010 is refused.
        if ((p - v) >= 2 && v[0] == '0')
            return "bad addr";
        // The number must end at a separator. This refuses 1.5 and 1e3, whose leading digits would
        // otherwise be taken as the address.
        if (!(*p == ',' || *p == '}' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            return "bad addr";
        addr = (uint32_t)x;
    }
    // Two digits make a byte, so the length must be even. The upper limit of 2048 digits is what
    // makes bytes[1024] large enough.
    if (hex_len < 2 || hex_len > 2048 || (hex_len & 1))
        return "hex must contain 1 to 1024 complete bytes";
    const uint32_t n = (uint32_t)(hex_len / 2);
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // The block must end within the copy of RAM it starts in. With 2 MB of RAM, a write at
    // 0x801FFFFE has room for 2 bytes, and a third is refused instead of wrapping to the start.
    // The scratchpad is not accepted here, unlike in cmd_write_ram.
    if (phys >= 0x800000u || g_psx_ram_size - (phys & g_psx_ram_mask) < n)
        return "write outside contiguous main RAM";
    uint8_t bytes[1024];
    // The whole text is decoded before anything is stored, so a bad digit at the end does not
    // leave half a block written.
    for (uint32_t i = 0; i < n; ++i) {
        const int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return "bad hex";
        bytes[i] = (uint8_t)(hi * 16 + lo);
    }
    for (uint32_t i = 0; i < n; ++i)
        psx_host_write_byte(addr + i, bytes[i]);
    return nullptr;
}

void cmd_get_registers(int id, const char*)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) {
        send_err(id, "no cpu");
        return;
    }
    char buf[4096];
    size_t pos = (size_t)std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
                                       (unsigned long long)s_frame_count);
    // Moves pos past the 32 registers, and the rest of the reply is appended from there.
    append_word_array(buf, sizeof buf, &pos, cpu->gpr, 32);
    std::snprintf(buf + pos, sizeof buf - pos,
                  ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, cpu->pc);
    debug_server_send_line(buf);
}

void cmd_read_ram(int id, const char* json)
{
    uint32_t addr;
    if (!json_get_addr(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    // A missing, zero or negative length reads one byte, and the length is limited to the size of
    // RAM. This also bounds the buffer, which holds two digits for each byte.
    int len = json_get_int(json, "len", 1);
    if (len <= 0)
        len = 1;
    if ((uint32_t)len > g_psx_ram_size)
        len = (int)g_psx_ram_size;
    const bool mmio = json_get_int(json, "mmio", 0) == 1;
    const size_t cap = (size_t)len * 2 + 256;
    char* buf = (char*)std::malloc(cap);
    if (!buf) {
        send_err(id, "alloc failed");
        return;
    }
    size_t pos = (size_t)std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id,
                                       addr, len);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < len; ++i) {
        const uint32_t a = addr + (uint32_t)i;
        // Decided for each byte, so a range that runs into the I/O window reads normally up to it
        // and as 0 inside it.
        const uint8_t b = (!mmio && in_io_window(a & 0x1FFFFFFFu)) ? 0 : psx_read_byte_raw(a);
        buf[pos++] = kHex[b >> 4];
        buf[pos++] = kHex[b & 15];
    }
    std::snprintf(buf + pos, cap - pos, "\"}");
    debug_server_send_line(buf);
    std::free(buf);
}

void cmd_write_ram(int id, const char* json)
{
    char a[32], v[32];
    if (!json_get_str(json, "addr", a, sizeof a)) {
        send_err(id, "missing addr");
        return;
    }
    if (!json_get_str(json, "val", v, sizeof v)) {
        send_err(id, "missing val");
        return;
    }
    const uint32_t addr = hex_to_u32(a);
    if (!writable(addr)) {
        send_err(id, "write outside RAM and scratchpad");
        return;
    }
    // The value is read as hexadecimal and only its low byte is stored: "10" writes 16 and "1FF"
    // writes 0xFF.
    psx_host_write_byte(addr, (uint8_t)hex_to_u32(v));
    send_ok(id);
}

void cmd_write_bulk(int id, const char* json)
{
    if (const char* err = debug_bulk_write(json))
        send_err(id, err);
    else
        send_ok(id);
}
}
