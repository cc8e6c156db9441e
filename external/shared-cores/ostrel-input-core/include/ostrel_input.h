/* Shared input core: which input sources each of up to eight players uses,
   the game action each key and gamepad control drives, which physical
   gamepad belongs to a player (reconnected by identity as devices come and
   go), held-action masks, capture of a new gamepad binding, stick values as
   bytes, and a rumble mixer of several players and sources into per-device
   commands. No platform calls and no global state: the host hands it a
   snapshot of the gamepads and keyboard on every update and receives rumble
   commands through a callback. Fixed sizes; only the constructors allocate. */
#ifndef OSTREL_INPUT_H
#define OSTREL_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { OI_MAX_PLAYERS = 8, OI_MAX_DEVICES = 8, OI_MAX_ACTIONS = 24, OI_KEYS = 512, OI_AXES = 6 };
enum { OI_SOURCE_KEYBOARD = 1, OI_SOURCE_GAMEPAD = 2 };

/* One connected gamepad as the host reports it. */
typedef struct oi_device {
    uint32_t id;       /* chosen by the host, unique within one update */
    uint32_t buttons;  /* bit i: button i held */
    char name[64];
    char guid[40];
    char physical_key[128];
    int16_t axes[OI_AXES];
    int has_gyro;  /* carried for the host; not read here */
    float gyro_z;
} oi_device;

/* The stored selection of one player. Gamepad binding codes: 0 unbound,
   1..32 button (code - 1), 100..111 axis (code - 100) / 2 with odd codes the
   positive direction, 1000 never held, above 1000 a chord of the buttons of
   the mask (code - 1000); 33..99 and 112..999 are invalid. */
typedef struct oi_player {
    uint32_t sources; /* OI_SOURCE_* bits */
    uint32_t deadzone_pct;
    uint32_t pad_binding[OI_MAX_ACTIONS];
    uint16_t key_binding[OI_MAX_ACTIONS]; /* scancode 1..511, 0 unbound */
    char guid[40];
    char physical_key[128];
    char name[64];
    int name_custom;
} oi_player;

/* Called with every change of the selections before it takes effect; 0
   vetoes it. */
typedef int (*oi_persist_fn)(void *user, const oi_player *players, uint32_t count);

typedef struct oi_context oi_context;

oi_context *oi_create(uint32_t players, uint32_t actions, oi_persist_fn persist, void *user);
void oi_destroy(oi_context *ctx);
void oi_update(oi_context *ctx, const oi_device *devices, uint32_t count, const uint8_t *keys, uint32_t key_len);
uint32_t oi_devices(const oi_context *ctx, oi_device *out, uint32_t capacity);
int oi_device_label(const oi_context *ctx, uint32_t id, char *out, uint32_t capacity);
int oi_assign(oi_context *ctx, uint32_t p, uint32_t sources, uint32_t device_id);
int oi_configure(oi_context *ctx, uint32_t p, const oi_player *record);
int oi_get_player(const oi_context *ctx, uint32_t p, oi_player *out);
int oi_restore(oi_context *ctx, const oi_player *players, uint32_t count);
int oi_connected(const oi_context *ctx, uint32_t p);
const char *oi_player_label(const oi_context *ctx, uint32_t p);
/* 1 while the code is active on the device; threshold is the raw axis
   dead zone. */
int oi_binding_held(const oi_device *device, uint32_t code, int32_t threshold);
uint32_t oi_sample(const oi_context *ctx, uint32_t p);
void oi_gameplay_blocked(oi_context *ctx, int blocked);
int oi_at_rest(const oi_context *ctx, uint32_t p);
int oi_capture_begin(oi_context *ctx, uint32_t p);
uint32_t oi_capture_poll(oi_context *ctx, uint32_t p);

typedef enum oi_axis_u8_profile { OI_AXIS_U8_RESCALED_127 = 0, OI_AXIS_U8_CLIPPED_256 = 1 } oi_axis_u8_profile;
uint8_t oi_axis_u8(int32_t value, uint32_t deadzone_pct, oi_axis_u8_profile profile);
int32_t oi_axis_half(int32_t magnitude, uint32_t deadzone_pct);

/* Rumble mixer. A source is in force while held, or while the 32-bit frame
   difference (or the millisecond difference) from its stamp is below its
   lifetime. */
typedef enum oi_haptic_clock {
    OI_HAPTIC_HELD = 0,
    OI_HAPTIC_FRAME32 = 1,
    OI_HAPTIC_MILLISECONDS = 2
} oi_haptic_clock;
typedef struct oi_haptic_profile {
    uint32_t effect_ms;  /* duration sent with every non-zero command; not 0 */
    uint32_t refresh_ms; /* re-send interval of an unchanged command; 0 every tick */
} oi_haptic_profile;
/* A stop is levels 0, 0 with duration 0. */
typedef void (*oi_haptic_emit)(void *user, uint32_t device, uint16_t low, uint16_t high, uint32_t duration_ms);

typedef struct oi_haptics oi_haptics;

oi_haptics *oi_haptics_create(uint32_t players, const oi_haptic_profile *profile);
void oi_haptics_destroy(oi_haptics *mixer);
void oi_haptics_set(oi_haptics *mixer, uint32_t p, uint32_t source, uint16_t low, uint16_t high, int clock,
                    uint64_t stamp, uint64_t lifetime);
void oi_haptics_route(oi_haptics *mixer, uint32_t p, uint32_t device);
void oi_haptics_values(const oi_haptics *mixer, uint32_t p, uint32_t frame, uint64_t ms, uint16_t *low,
                       uint16_t *high);
void oi_haptics_release_device(oi_haptics *mixer, uint32_t device, oi_haptic_emit emit, void *user);
void oi_haptics_tick(oi_haptics *mixer, uint32_t frame, uint64_t ms, oi_haptic_emit emit, void *user);

#ifdef __cplusplus
}
#endif

#endif
