/* The table through which an overlay library reaches the runtime: filled once
 * by the runtime and handed to every library's overlay_init. Plain C so a
 * library's sources can include it. Slot order is fixed (68 slots). */
#ifndef TARNWHEEL_OVERLAY_CALLBACKS_H
#define TARNWHEEL_OVERLAY_CALLBACKS_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives separately built code one struct of pointers, so it can call into its host and share the
   host's variables without linking to them by name. Calls that work on the emulated machine's
   state take a CPUState pointer, while others, such as the plain bus accessors, take only
   addresses and values. CPUState stays an incomplete type here, enough to pass its pointer along
   but not to read its fields. Both sides must be compiled against the same slot order and
   signatures, because a slot is found purely by its position. */
struct CPUState;
/* A plain number that nothing here derives from the table. Swapping two slots or changing a
   signature keeps the struct's size the same, so this value has to be raised by hand for such a
   change to be visible. */
#define OVERLAY_ABI_VERSION 41

/* Each member is one pointer wide, so a slot's byte offset is its number times the pointer size:
   with 8-byte pointers slot 9 sits at byte 72. The table holds no size or version field of its
   own, so its layout cannot be worked out from the pointer alone. */
typedef struct OverlayCallbacks {
    void (*dispatch_call)(struct CPUState*, uint32_t addr, uint32_t ra);              /* 0 */
    void (*check_interrupts)(struct CPUState*);                                       /* 1 */
    void (*check_interrupts_at)(struct CPUState*, uint32_t resume_pc);                /* 2 */
    /* The count is unsigned, so cycles cannot be given back: -1 would arrive as 4294967295. */
    void (*cpu_charge)(uint32_t cycles);                                              /* 3 */
    void (*gte_execute)(struct CPUState*, uint32_t command);                          /* 4 */
    int (*psx_syscall)(struct CPUState*, uint32_t code);                              /* 5 */
    void (*psx_unknown_dispatch)(struct CPUState*, uint32_t addr, uint32_t from);     /* 6 */
    void (*log_call_entry)(uint32_t addr);                                            /* 7 */
    void (*psx_restore_state_escape)(void);                                           /* 8 */
    /* Slots 9 to 11 point at variables rather than functions. Both sides work on the same storage,
       so a copied value goes stale once the other side writes. */
    int* call_bail_flag;                                                              /* 9 */
    uint64_t* bail_first;                                                             /* 10 */
    uint64_t* bail_resolved;                                                          /* 11 */
    /* An untyped slot: the user must cast it to the exact type behind it, and the compiler cannot
       report a mismatch if that type changes. */
    void* ws_backdrop_x;                                                              /* 12 */
    void* ws_x_margin;                                                                /* 13 */
    void* ws_sprite_tag;                                                              /* 14 */
    void* ws_backdrop_value;                                                          /* 15 */
    void (*psx_native_bad_entry)(struct CPUState*, uint32_t owner, uint32_t pc);      /* 16 */
    uint32_t (*cyc_load_word)(struct CPUState*, uint32_t addr, uint32_t rt, uint32_t reg_mask); /* 17 */
    uint16_t (*cyc_load_half)(struct CPUState*, uint32_t addr, uint32_t rt, uint32_t reg_mask); /* 18 */
    /* The result is unsigned, so widening fills with zeros: 0x80 becomes 0x00000080. A
       sign-extending load has to go through int8_t first, giving 0xFFFFFF80. */
    uint8_t (*cyc_load_byte)(struct CPUState*, uint32_t addr, uint32_t rt, uint32_t reg_mask);  /* 19 */
    uint32_t (*cyc_lwc2_read)(struct CPUState*, uint32_t addr);                       /* 20 */
    void (*icache_fetch)(struct CPUState*, uint32_t addr);                            /* 21 */
    void (*muldiv_set)(struct CPUState*, uint32_t latency);                           /* 22 */
    void (*muldiv_stall)(struct CPUState*);                                           /* 23 */
    /* The operand is passed as raw bits here as well as in slot 25, so -1 reaches both as
       0xFFFFFFFF. */
    uint32_t (*mult_latency_s)(uint32_t rs);                                          /* 24 */
    uint32_t (*mult_latency_u)(uint32_t rs);                                          /* 25 */
    void (*gte_stall)(struct CPUState*);                                              /* 26 */
    void (*gte_read)(struct CPUState*, uint32_t rt);                                  /* 27 */
    int (*slice_block)(struct CPUState*, uint32_t a, uint32_t b, int c);              /* 28 */
    uint32_t (*gte_read_data)(struct CPUState*, uint8_t reg);                         /* 29 */
    uint32_t (*gte_read_ctrl)(struct CPUState*, uint8_t reg);                         /* 30 */
    void (*gte_write_data)(struct CPUState*, uint8_t reg, uint32_t value);            /* 31 */
    void (*gte_write_ctrl)(struct CPUState*, uint8_t reg, uint32_t value);            /* 32 */
    void (*rfe_mark_escape)(void);                                                    /* 33 */
    void* ws_player_x_bound;                                                          /* 34 */
    void* gte_precision_store_word;                                                   /* 35 */
    void* ws_depth_bound;                                                             /* 36 */
    void* ws_plane_nx;                                                                /* 37 */
    void* ws_xclip_bound;                                                             /* 38 */
    void* ws_cull_keep_result;                                                        /* 39 */
    void* ws_aspect_cone_result;                                                      /* 40 */
    void* ws_angle_widen;                                                             /* 41 */
    int (*game_text_native_ok)(uint32_t addr);                                        /* 42 */
    /* The const only bars writes through this pointer; the owner may still change what lies behind
       it. */
    const void* pgxp;                                                                 /* 43 */
    void* ws_screen_x_bound;                                                          /* 44 */
    int (*mod_function_entry)(struct CPUState*, uint32_t addr);                       /* 45 */
    uint32_t* last_store_pc;                                                          /* 46 */
    void* ws_masked_reject;                                                           /* 47 */
    void* ws_nclip_branch;                                                            /* 48 */
    void* ws_cull_scale;                                                              /* 49 */
    void* nclip_exact_sign;                                                           /* 50 */
    void* mod_instruction;                                                            /* 51 */
    void* mod_memory_address;                                                         /* 52 */
    void* mod_immediate_select;                                                       /* 53 */
    int (*mod_try_function_replacement)(struct CPUState*, uint32_t addr);             /* 54 */
    uint32_t (*bus_read_word)(uint32_t addr);                                         /* 55 */
    uint16_t (*bus_read_half)(uint32_t addr);                                         /* 56 */
    uint8_t (*bus_read_byte)(uint32_t addr);                                          /* 57 */
    void (*bus_write_word)(uint32_t addr, uint32_t value);                            /* 58 */
    /* The argument narrows to its low 16 bits: 0x12345678 is passed as 0x5678, and as 0x78 in the
       byte slot below. */
    void (*bus_write_half)(uint32_t addr, uint16_t value);                            /* 59 */
    void (*bus_write_byte)(uint32_t addr, uint8_t value);                             /* 60 */
    uint64_t* bus_callback_widths;                                                    /* 61 */
    const void* direct_memory;                                                        /* 62 */
    const void* observation_time;                                                     /* 63 */
    void (*ld_delay_stage)(struct CPUState*, uint32_t rt, uint32_t value, uint32_t successor_pc); /* 64 */
    /* The returned cookie is what ld_delay_end takes back, so the caller must hold all 64 bits
       between the two calls. */
    uint64_t (*ld_delay_begin)(struct CPUState*, uint32_t pc, uint32_t instruction);  /* 65 */
    void (*ld_delay_end)(struct CPUState*, uint64_t cookie, uint32_t instruction);    /* 66 */
    /* Numbering starts at 0, so this is the 68th slot. Adding after it leaves earlier offsets
       alone, while inserting higher up shifts every slot below. */
    void (*native_instruction_count_add)(uint32_t count);                             /* 67 */
} OverlayCallbacks;

#ifdef __cplusplus
}
/* Checked only in C++ builds. With 8-byte pointers it expects 544 bytes, so an added or dropped
   slot stops the build until the 68 is changed too, but a reordering passes. */
static_assert(sizeof(OverlayCallbacks) == 68 * sizeof(void*), "68 slots");
#endif
#endif
