/*
 * Declares record layouts, enums and tables of function pointers, with no code of its own.
 * OstrelLauncherCGameInfo is the root: the launcher reaches the netplay, mod, card and import
 * tables through its pointers, and a table's ctx goes back to the host as the first argument.
 * Lists are pulled by a count and then a get per index, which fills a record the caller owns. Slow
 * work is followed by polling a state or through a progress callback. Fields are read by offset
 * and the root carries no size or version, so both sides must be built from the same field order.
 */
#ifndef OSTREL_LAUNCHER_C_H
#define OSTREL_LAUNCHER_C_H
/* The records that cross between the runtime and the launcher library: the
 * game description the runtime fills (read-only for the launcher), the
 * settings record that travels both ways, and the small records and host
 * tables the description points at. Plain C so either side can include it.
 *
 * Conventions: texts are zero-terminated UTF-8 owned by the side that hands
 * them over and valid for the whole launcher run; a list of texts has a
 * matching count field; a null callback means "not offered". Host callbacks
 * answer non-zero for success, except the card-path table's five, which
 * answer 0 for success. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Verification records ------------------------------------------- */

typedef struct OstrelLauncherCDiscVerify {
    /* The texts here are arrays inside the record, so a copy of it stays valid without the host's
       memory. Array sizes include the terminating zero: serial holds at most 15 bytes of text and
       region at most 7. */
    char serial[16];
    char region[8];
    int iso_ok;
    /* A plain truth test misleads, since 3 (refused) is non-zero as well. A disc can be used at 1
       or 2, and only 1 says it is the expected one. */
    int verdict; /* 0 none, 1 the expected disc, 2 usable but not verified, 3 refused */
    int track_count;
    int netplay_ok;
    char disc_fp[65];
    char netplay_detail[160];
    int profile_handoff; /* the disc belongs to another regional build */
    int serial_status;   /* 2: the serial of another disc of the game */
    char expected_serials[96];
} OstrelLauncherCDiscVerify;

/* memcard_inspect fills this. The map has 15 entries, index 0 to 14, beside a separate count;
   nothing in the record ties the two together, so whoever fills one must fill the other. With
   three entries of block_used set, used_blocks has to be 3. */
typedef struct OstrelLauncherCMemcard {
    int valid;
    int used_blocks;
    uint8_t block_used[15];
} OstrelLauncherCMemcard;

/* Filled by bios_verify or bios_verify_for_rom. ok and warn are separate ints, so a file can be
   accepted and still carry a warning; read both before choosing how to show detail. */
typedef struct OstrelLauncherCBiosVerify {
    int ok;
    int warn;
    char detail[160];
    int needs_regen;
    int not_needed;
} OstrelLauncherCBiosVerify;

/* label and path are borrowed pointers, so copying an entry copies no text. The list is reached
   through discs and num_discs in the game description. */
typedef struct OstrelLauncherCDisc {
    /* Example: the entry at index 2 with number 0 is disc 3, while one with number 5 is disc 5
       wherever it stands in the list. Use the list index to reach the entry and this number to
       name it. */
    int number; /* 1-based; 0 or below: position + 1 */
    const char* label;
    const char* path;
} OstrelLauncherCDisc;

/* The hashes are texts in hexadecimal, so compare them as digits, not as raw digest bytes like
   known_sha256. supported is separate from them, which lets the list describe a revision that is
   known but not accepted, with note to say more. */
typedef struct OstrelLauncherCRomRevision {
    const char* label;
    const char* sha256_hex;
    const char* sha1_hex;
    const char* crc32_hex;
    int supported;
    const char* note;
} OstrelLauncherCRomRevision;

/* An id meant to be remembered in the settings field msu1_pack has to fit its 64 bytes, so at most
   63 bytes of text; a longer one would be cut and no longer match. */
typedef struct OstrelLauncherCMsuPack {
    const char* id;
    const char* name;
} OstrelLauncherCMsuPack;

/* tpak_inspect fills this for a cartridge file and an optional save. The two files are refused
   through separate flags, so a bad save can be reported without rejecting the cartridge, but both
   share the one refusal text. */
typedef struct OstrelLauncherCTpak {
    int valid;
    char cart_label[64];
    char trainer_name[32];
    int trainer_id;
    int cart_kind;
    int rom_refused;
    int save_refused;
    char refusal[192];
} OstrelLauncherCTpak;

/* Result of inspect in OstrelLauncherCCardPaths. That call's 0 only says the call worked; valid is
   a second answer inside the record, so check both. With capacity 15 and used 4, 11 blocks are
   free. */
typedef struct OstrelLauncherCCardInfo {
    int valid;
    int capacity; /* blocks */
    int used;     /* blocks */
    char status[160];
} OstrelLauncherCCardInfo;

/* ---- Settings -------------------------------------------------------- */

typedef struct OstrelLauncherCNetplayLaunch {
    /* The settings record embeds this type by value as netplay_launch, so a match travels with the
       settings and needs no pointer of its own. fill_launch in the netplay table writes the same
       type. */
    int enabled;
    int local_slot;
    int input_player;
    char bind_hostport[64];
    char peer_hostport[64];
    uint32_t session_id;
    int input_delay;
    int input_prediction;
    int max_slots;
    int player_count;
    uint32_t occupied_mask;
    int force_input_relay;
    int force_turn;
    int rollback;
    int lobby_kind;
    int is_spectator;
    int spectator_wire_slot;
    int guest_memcard;
    int host_spectates;
    /* Tells a real port mapping from none. A zero-filled record holds nine zeros in slot_port,
       which would otherwise read as nine slots all on port 0. */
    int slot_port_valid;
    /* Index 0 to 8, one more than the eight entries of the per-player arrays in the settings. An
       index that is valid here can therefore run past player_src or pad_mode; check it against 8
       first. */
    int slot_port[9];
    int session_variant;
    int transport_host;
    int transport_ice_hub;
} OstrelLauncherCNetplayLaunch;

/* Holds no pointers at all: texts, bindings and the netplay launch are stored in place, so plain
   assignment makes a full, independent copy. The sixteen 512-byte path buffers alone take 16 x 512
   = 8192 bytes, which is a reason to pass the record by pointer. A field inserted in the middle
   moves all later ones. */
typedef struct OstrelLauncherCSettings {
    int output_method;
    int window_scale;
    int fullscreen;
    int ignore_aspect;
    int linear_filter;
    int widescreen;
    int widescreen_hud;
    int enable_audio;
    int audio_freq;
    int volume;
    /* The first index of the arrays sized 8 is the player, counted from 0. Player 3's source, dead
       zone, pad mode and controller texts are all at index 2, so moving a player means moving each
       of these entries. */
    int player_src[8];
    int deadzone[8];
    int skip_launcher;
    int msu1_enabled;
    /* Path fields in this record hold 511 bytes and a zero, while OstrelLauncherCRomSource and
       other host records allow 1023. A 600-byte path fits there but not here, so a copy into the
       settings must be bounded by the size of this array. */
    char msu1_dir[512];
    int pad_mode[8];
    int aspect_index;
    int window_width;
    int renderer;
    int supersampling;
    int antialiasing;
    int texture_filter;
    int screen_kind;
    int frame_interp;
    int frame_interp_fps;
    int spu_hq;
    int auto_skip_fmv;
    int turbo_loads;
    int language_index;
    char bios_path[512];
    /* Two cards only, whatever memcard_slots in the game description says, so the index must stay
       below 2. The switch in memcard_enabled is kept apart from the path, so turning a card off
       need not forget its file. */
    char memcard_path[2][512];
    int memcard_enabled[2];
    char audio_device[128];
    /* ROM path, save path and enabled flag of one pak share an index from 0 to 3. tpak_slots in
       the game description is a plain int, so a loop over it must also stop at 4 here. */
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    int tpak_enabled[4];
    int mouse_enabled;
    float mouse_sensitivity;
    int mouse_invert_x;
    int mouse_invert_y;
    int mouse_bind[3];
    int integer_scale;
    int hdpack_enabled;
    char hdpack_dir[512];
    int widescreen_cells;
    int adaptive_view;
    /* The limit is 63 bytes, not characters. Twenty characters of four bytes each take 80 bytes,
       and a cut at a whole character keeps 15 of them (60 bytes), since a sixteenth would need 64.
       np_copy_utf8 makes this kind of cut. */
    char netplay_player_name[64];
    OstrelLauncherCNetplayLaunch netplay_launch;
    /* One of four parallel descriptions of a player's controller, beside player_gamepad_instance,
       player_gamepad_identity and player_gamepad_name. Change all four for a player together, or
       one controller's name ends up beside another's identifier. */
    char player_gamepad_guid[8][40];
    float gyro_sensitivity;
    int sharp_filter;
    int affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int solar_source;
    int solar_manual_step;
    int solar_full_sun;
    int display_layout;
    int geometry_correction;
    int perspective_texturing;
    int multitap_enabled;
    int multitap_analog;
    int assist_tools;
    /* First index the player, second the button: player 2's sixth button is [1][5]. The second
       index ends at 23, and a list with more buttons has no room here. player_pad_bind has the
       same shape. */
    int player_key_bind[8][24];
    int player_pad_bind[8][24];
    int assist_fast_forward_multiplier;
    /* Room for 16 actions. assist_binding_count comes from the host as a plain int, so a loop that
       uses it to index this array or assist_pad_bind must stay below 16. */
    int assist_key_bind[16];
    int assist_pad_bind[16];
    int rewind_depth;
    int rewind_interval;
    char player_name[64];
    char shader_path[512];
    int fmv_filter;
    int vsync;
    int rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    /* A SHA-1 digest is 20 bytes, so its text is 40 hexadecimal digits and the zero makes 41. */
    char rom_patch_sha1[41];
    /* Eight hexadecimal digits of a 32-bit checksum and the zero. Leading zeros have to be kept if
       it is compared as text: 0x1A2B is "00001A2B". */
    char rom_patch_crc32[9];
    int rewind_enabled;
    int disc_index;
    int virtual_stylus;
    int zapper_mouse;
    int zapper_crosshair;
    int frame_blend;
    int run_ahead;
    char renderer_id[64];
    uint32_t player_gamepad_instance[8];
    int scanlines;
    int scanline_strength_pct;
    int netplay_view_index;
    int internal_resolution;
    int render_thread;
    int present_thread;
    int frame_generation;
    int fast_forward_toggle_mode;
    int automatic_quality;
    int record_replay;
    char player_gamepad_identity[8][65];
    char player_gamepad_name[8][64];
    char msu1_pack[64];
} OstrelLauncherCSettings;

/* ---- Progress callbacks of the long-running host services ------------ */

typedef void (*OstrelLauncherCPrepareProgressFn)(void* context, float fraction, const char* message);
/* Answers 0 to tell the host to stop. */
typedef int (*OstrelLauncherCPrepareReportFn)(void* context, float fraction, const char* message);

/* ---- Host tables ----------------------------------------------------- */

typedef struct OstrelLauncherCRomSource {
    /* label, path, status_text and boxart_path are copied into the record, while patterns and
       filter_desc stay pointers to the host's memory. A saved copy of the record therefore still
       depends on the host for the last two. */
    char label[128];
    char path[1024];
    char status_text[256];
    char boxart_path[1024];
    int required;
    int primary;
    int status; /* 1 verified, 2 not verified, 0 neither */
    const char* const* patterns;
    int num_patterns;
    const char* filter_desc;
} OstrelLauncherCRomSource;

/* Valid indexes run from 0 to count - 1. get hands out a copy, so after set_path the caller has to
   fetch the entry again to see its new path and status; after a refusal last_error has the reason. */
typedef struct OstrelLauncherCRomSourceProvider {
    void* ctx;
    int (*count)(void* ctx);
    int (*get)(void* ctx, int index, OstrelLauncherCRomSource* out);
    int (*set_path)(void* ctx, int index, const char* path);
    const char* (*last_error)(void* ctx);
} OstrelLauncherCRomSourceProvider;

/* File patterns travel here as one text inside the record, unlike the pointer and count used by
   OstrelLauncherCRomSource, so the two need different handling before a file dialog can use them. */
typedef struct OstrelLauncherCSystemFile {
    char id[64];
    char label[128];
    char path[1024];
    char status[512];
    char file_patterns[256];
    int required;
    int verified;
} OstrelLauncherCSystemFile;

/* get takes a position but set takes the entry's id. Pass the id from the filled record, which
   still names the same file if the order of the list has changed in between. */
typedef struct OstrelLauncherCSystemFiles {
    void* ctx;
    int (*count)(void* ctx);
    int (*get)(void* ctx, int index, OstrelLauncherCSystemFile* out);
    int (*set)(void* ctx, const char* id, const char* path);
} OstrelLauncherCSystemFiles;

/* patterns has exactly num_patterns entries; loop by the count, since nothing here promises a null
   entry at the end. */
typedef struct OstrelLauncherCCardPathSlot {
    const char* label;
    const char* empty_label;
    const char* const* patterns;
    int num_patterns;
    const char* filter_desc;
} OstrelLauncherCCardPathSlot;

/* Success is 0 for the five calls below, so "if (validate(...))" enters the failure branch, the
   reverse of the other host tables. slot counts from 0 to slot_count - 1 in both slots and the
   calls. */
typedef struct OstrelLauncherCCardPaths {
    const OstrelLauncherCCardPathSlot* slots;
    int slot_count;
    void* ctx;
    int enable_switch;
    int (*validate)(void* ctx, int slot, const char* path, char* err, size_t err_cap);
    int (*create)(void* ctx, int slot, const char* path, char* err, size_t err_cap);
    /* The card to use afterwards is the one in out_path, which need not be source. Storing source
       in the settings would point the slot at the file that was brought in rather than at the
       result. */
    int (*import_file)(void* ctx, int slot, const char* source, char* out_path, size_t out_cap, char* err,
                       size_t err_cap);
    int (*inspect)(void* ctx, int slot, const char* path, OstrelLauncherCCardInfo* out);
    /* Two separate buffers, each with its own size: read path_out when the answer is 0 and
       error_out otherwise. */
    int (*resolve_empty)(void* ctx, int slot, char* path_out, size_t path_cap, char* error_out, size_t error_cap);
} OstrelLauncherCCardPaths;

typedef struct OstrelLauncherCPeripheralKind {
    const char* label;
    int needs_image;
} OstrelLauncherCPeripheralKind;

/* Used in two roles: as the record of what is attached, inside OstrelLauncherCPeripheral, and as
   the request handed to peripheral_apply. */
typedef struct OstrelLauncherCPeripheralConfig {
    int kind;
    int read_only;
    char image_path[1024];
} OstrelLauncherCPeripheralConfig;

/* The launcher writes config, ready and error after a successful attach. */
typedef struct OstrelLauncherCPeripheral {
    const char* label;
    const OstrelLauncherCPeripheralKind* kinds;
    int num_kinds;
    /* Stands for what is attached now. A request the host refused must stay out of it, or the page
       would show a device that is not in use. Since the launcher writes here, the host has to keep
       the peripherals array in writable memory. */
    OstrelLauncherCPeripheralConfig config;
    int ready;
    char status[160];
    char error[256];
} OstrelLauncherCPeripheral;

/* A snapshot filled by test_input. level and message do not move on their own; a running test has
   to be polled with action 0 to refresh them. */
typedef struct OstrelLauncherCDeviceTest {
    int running;
    float level;
    char message[512];
    char level_label[128];
} OstrelLauncherCDeviceTest;

/* A device the host fixes to one port (a built-in microphone unit); shown
   only with a name. */
typedef struct OstrelLauncherCFixedController {
    int port;
    const char* image_path;
    /* Points at the host's own int, so a write through it changes the host's choice directly, with
       no call to announce it. Keep the value between 0 and choice_count - 1, as it selects from
       choices. */
    int* selected_choice;
    void* test_context;
    /* action 0 polls, 1 starts, 2 stops a device test */
    int (*test_input)(void* context, int action, int choice, OstrelLauncherCDeviceTest* out);
    const char* name;
    const char* status;
    const char* hint;
    const char* choice_label;
    const char* const* choices;
    int choice_count;
    /* Shared through the pointer like selected_choice, so the range is up to whoever writes: a
       requested 35 has to be stored as 30. */
    int* input_gain_db; /* 0..30 */
} OstrelLauncherCFixedController;

/* Extra system controls a host may install before running the launcher
   (ostrel_launcher_set_host_controls); it may also own the first player's
   input. */
typedef struct OstrelLauncherCHostField {
    const char* label;
    const char* help;
    /* A buffer of the host's that is edited in place. capacity counts the terminating zero, so a
       capacity of 16 takes 15 bytes of text. Leave it alone while locked is non-zero. */
    char* value;
    int capacity;
    int locked;
} OstrelLauncherCHostField;

/* source: 1 keyboard, 3 none, 4 one selected controller (0 and 2 read as
   the keyboard). */
typedef struct OstrelLauncherCHostInput {
    /* Only 4 refers to a particular controller, so the controller fields below matter only then.
       As 0 and 2 mean the keyboard too, comparing with 1 alone would miss two ways of saying it. */
    int source;
    int gamepad_index;
    char controller_guid[33];
    char controller_path[1025];
    char controller_name[256];
} OstrelLauncherCHostInput;

typedef struct OstrelLauncherCHostControls {
    void* ctx;
    const char* system_title;
    const char* system_help;
    const char* input_help;
    OstrelLauncherCHostField* fields;
    int field_count;
    /* Receives only the field's index, not the text, so the new value must already be in the
       field's buffer when this is called. */
    const char* (*field_changed)(void* ctx, int index);
    void (*get_input)(void* ctx, OstrelLauncherCHostInput* out);
    /* non-zero: the host took the value */
    int (*set_input)(void* ctx, const OstrelLauncherCHostInput* in);
    int legacy_xinput;
    int show_audio_enable;
    int hide_skip_launcher;
} OstrelLauncherCHostControls;

typedef struct OstrelLauncherCCartridgeLibrary {
    void* ctx;
    /* The known cartridges: get fills an entry's label and path (non-zero:
       it exists; *verified non-zero: the path is a known good file);
       set_path takes the user's file for an entry (non-zero: accepted). */
    int count;
    /* label and path are two separate buffers with their own sizes, and index counts from 0 to
       count - 1. verified is a third result, apart from the answer: an entry can exist without its
       path being a known good file. */
    int (*get)(void* ctx, int index, char* label, int label_cap, char* path, int path_cap, int* verified);
    int (*set_path)(void* ctx, int index, const char* path);
    /* The room's own cartridge: 0 none, n entry n - 1; and its battery
       save (null: none chosen yet). */
    int (*choice_get)(void* ctx);
    /* Choices count from 1 and get counts from 0: choice 3 is the entry get returns for index 2.
       Passing a list index here unchanged would pick the entry before it, and index 0 would drop
       the choice. */
    void (*choice_set)(void* ctx, int choice);
    const char* (*save_get)(void* ctx);
    int (*save_set)(void* ctx, const char* path);
    int (*ready)(void* ctx);
    /* The reason of the last refusal. */
    const char* (*status)(void* ctx);
    /* Non-zero while the list may not change. */
    int (*locked)(void* ctx);
    const char* room_notice;
    /* The room presents the save as the Transfer Pak cartridge save, with
       cartridges and chat as tabs. */
    int tabbed_room;
    /* When present, its text stands in for the room's own choice. */
    const char* (*import_note)(void* ctx);
} OstrelLauncherCCartridgeLibrary;

/* member_get takes a position in the member list, while slot is the member's place in the lobby.
   With slots 0 and 2 taken, member_count is 2 and position 1 yields slot 2, so the two numbers
   must not be swapped. */
typedef struct OstrelLauncherCNetplayMember {
    int slot;
    char display_name[64];
    char account[40];
    /* bios_offer_valid and memcard_offer_valid gate the fields that follow them. While a gate is
       0, a zero in bios_can_scph1001 or memcard_has_card means nothing is known, not that the
       member answered no. */
    int ready, is_host, latency_ms, is_local, bios_offer_valid, bios_can_scph1001, bios_prefer_openbios, is_spectator,
        memcard_offer_valid, memcard_has_card, memcard_share;
    char country[4];
    /* mods_missing and mod_files_missing count only while mod_readiness_valid is non-zero. Without
       that check, a member whose state is unknown would look like one with every mod in place. */
    int mod_readiness_valid, mods_missing, mod_files_missing;
    char mod_files_what[256];
} OstrelLauncherCNetplayMember;

/* Account states, lobby-list scopes and automatch states of the netplay
 * service. */
enum {
    /* account_state returns these as a plain int, so the numbers are part of the interface.
       Compare with SIGNED_IN: a truth test would also let WAITING and FAILED through. */
    OSTREL_LAUNCHER_ACCOUNT_GUEST = 0,
    OSTREL_LAUNCHER_ACCOUNT_WAITING = 1,
    OSTREL_LAUNCHER_ACCOUNT_SIGNED_IN = 2,
    OSTREL_LAUNCHER_ACCOUNT_FAILED = 3
};
enum { OSTREL_LAUNCHER_LIST_SCOPE_ANY = 0, OSTREL_LAUNCHER_LIST_SCOPE_LAN = 1, OSTREL_LAUNCHER_LIST_SCOPE_ONLINE = 2 };
/* Read by polling automatch_state. automatch_queue starts the wait, FOUND is the moment to read
   automatch_found_get and answer with automatch_accept, and FAILED is explained by
   automatch_error. FAILED has the highest number, so a test such as ">= FOUND" would count it as
   progress. */
enum {
    OSTREL_LAUNCHER_AUTOMATCH_IDLE = 0,
    OSTREL_LAUNCHER_AUTOMATCH_QUEUED = 1,
    OSTREL_LAUNCHER_AUTOMATCH_FOUND = 2,
    OSTREL_LAUNCHER_AUTOMATCH_ACCEPTED = 3,
    OSTREL_LAUNCHER_AUTOMATCH_FAILED = 4
};

/* One row of the lobby list; LAN lobby ids start with "lan:". */
typedef struct OstrelLauncherCNetplayLobby {
    /* join takes this text, not the row's position. The "lan:" prefix uses 4 of the 39 usable
       bytes and leaves 35 for the rest of a LAN id. */
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int player_count, max_slots, has_password, latency_ms, lobby_kind;
    char host_country[4];
    /* Spectators have their own count and limit beside player_count and max_slots. A lobby with 4
       of 4 players and 1 of 2 spectators is full for players but can still take a spectator if
       allow_spectators is set. */
    int allow_spectators, max_spectators, spectator_count, latency_is_estimate;
} OstrelLauncherCNetplayLobby;

/* Both chat_get and server_chat_get fill this type, from two lists with separate counts. An index
   taken from one list means nothing in the other. */
typedef struct OstrelLauncherCNetplayChatMessage {
    char from[64];
    char mid[40];
    char account[40];
    char text[256];
    int is_local, is_system;
    uint32_t seq;
} OstrelLauncherCNetplayChatMessage;

typedef struct OstrelLauncherCNetplayOnlinePlayer {
    char display_name[64];
    char account[40];
    char country[4];
    char lobby_name[64];
    int in_lobby, hosting, is_local;
} OstrelLauncherCNetplayOnlinePlayer;

/* One automatch queue, and the opponent an automatch offers. */
typedef struct OstrelLauncherCNetplayRuleset {
    /* automatch_queue takes this id; label is only for display. Keep the id rather than the index
       if the choice has to outlast a reload of the list. */
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[48];
    int max_slots;
} OstrelLauncherCNetplayRuleset;

typedef struct OstrelLauncherCNetplayFound {
    /* A copy made at the time of the call, so accept_secs_left does not count down by itself. Call
       automatch_found_get again to show the time that remains. */
    char handle[64];
    char username[64];
    char country[4];
    char ruleset_label[64];
    int est_rtt_ms, accept_secs_left;
} OstrelLauncherCNetplayFound;

/* One mod of the lobby's mod set as this member sees it. */
typedef struct OstrelLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int installed;
    char reason[96];
    int builtin;
    uint32_t size;
    char options[192];  /* line-feed separated */
    /* "fast,wide" stands for two ids, so split at the comma before looking one up; a plain
       substring search for "wide" would also hit "widest". options uses a line feed instead, so
       the two lists need different splitting. */
    char features[192]; /* comma-separated feature ids */
} OstrelLauncherCNetplayLobbyMod;

/* One of this machine's addresses a hosted lobby can advertise. */
typedef struct OstrelLauncherCNetplayLocalAddress {
    /* local_address_get has no count beside it, so a caller asks for index 0, 1, 2 and so on and
       stops at the first answer of 0. */
    char address[64];
    char label[64];
} OstrelLauncherCNetplayLocalAddress;

/* The launcher's way into lobby, account, automatch and chat. Most of the table is commands and
   matching getters: a command starts something, and its outcome is read later from a state, a
   count or last_error. Slots can be null, so test each one before the call, even where its
   neighbour is present. */
typedef struct OstrelLauncherCNetplayCallbacks {
    void* ctx;
    const char* (*player_name)(void* ctx);
    const char* (*default_url)(void* ctx);
    int (*create_max_slots)(void* ctx, int lan_only);
    /* Test for a value below 0, not for zero: 0 is a real preference here and must not be mixed up
       with having none. */
    int (*create_default_rollback)(void* ctx, int max_players); /* negative: no preference */
    int (*in_lobby)(void* ctx);
    int (*rollback_get)(void* ctx);
    int (*input_delay_get)(void* ctx);
    /* Acceptance is 0 here, the opposite of a truth test. why is for the refusal, and why_cap
       includes its terminating zero. */
    int (*ingest_launch)(void* ctx, const char* text, char* why, size_t why_cap); /* 0 accepted */
    int (*fill_launch)(void* ctx, OstrelLauncherCNetplayLaunch* out);
    const char* (*last_error)(void* ctx);
    /* Counterpart of launch_pending. A caller that polls that flag has to clear it once the launch
       is handled, or the next poll would find the same launch again. */
    void (*clear_launch_pending)(void* ctx);
    /* The lobby, as this member sees it. */
    int (*is_host)(void* ctx);
    int (*member_count)(void* ctx);
    int (*member_get)(void* ctx, int index, OstrelLauncherCNetplayMember* out);
    int (*lobby_max_slots)(void* ctx);
    int (*lobby_allow_spectators)(void* ctx);
    int (*lobby_max_spectators)(void* ctx);
    int (*spectator_slot)(void* ctx, int index);
    /* Both numbers are seats as the wire counts them, not positions in the member list. 0 means
       done, so a non-zero answer is the failure case. */
    int (*move_member)(void* ctx, int from_wire, int to_wire); /* 0 done */
    int (*lobby_mods_can_download)(void* ctx);
    /* The lobby server, the lobby list and the account. */
    void (*pump)(void* ctx);
    /* Starting a connection and having one are separate answers. After connect, connecting covers
       the time in between, and connected is the one to wait for before asking for the lobby list. */
    int (*connect)(void* ctx);
    int (*connected)(void* ctx);
    int (*connecting)(void* ctx);
    void (*set_lobby_url)(void* ctx, const char* url);
    void (*set_player_name)(void* ctx, const char* name);
    /* A question about one particular name, where non-zero is the bad news. Ask again after the
       name is edited, as the answer belongs to the text that was passed. */
    int (*name_rejected)(void* ctx, const char* name);
    /* Returns nothing, so the rows cannot be taken from the call itself; they are read through
       list_count and list_get. Until a new list is there, those two may still describe the earlier
       one. */
    void (*request_list)(void* ctx);
    int (*list_scope_set)(void* ctx, int scope);
    int (*list_count)(void* ctx);
    int (*list_get)(void* ctx, int index, OstrelLauncherCNetplayLobby* out);
    /* lobby_id comes from the list row's record. Because it is an id and not an index, a refresh
       between drawing the list and the click cannot redirect the join to another row. */
    int (*join)(void* ctx, const char* lobby_id, const char* password, const char* bind);
    int (*create)(void* ctx, const char* name, const char* endpoint, const char* password,
                  const struct OstrelLauncherCSettings* settings, int lan_only, int max_slots);
    void (*leave)(void* ctx);
    void (*clear_last_error)(void* ctx);
    /* cap is an int here, while ingest_launch takes a size_t, so passing a sizeof value needs a
       conversion. It covers the terminating zero as well. */
    int (*local_ip)(void* ctx, char* out, int cap);
    int (*local_address_get)(void* ctx, int index, struct OstrelLauncherCNetplayLocalAddress* out);
    int (*relay_host_set)(void* ctx, int on);
    int (*relay_via_ice_set)(void* ctx, int on);
    int (*relay_via_ice_get)(void* ctx);
    /* Takes the list as one text in a single call, so a change is sent as a complete list rather
       than as one added or removed name. np_push_blocks repeats it for each new connection. */
    int (*set_blocks)(void* ctx, const char* list);
    int (*online_count)(void* ctx);
    int (*online_get)(void* ctx, int index, OstrelLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(void* ctx, const char* text);
    int (*server_chat_count)(void* ctx);
    int (*server_chat_get)(void* ctx, int index, OstrelLauncherCNetplayChatMessage* out);
    int (*account_available)(void* ctx);
    int (*account_login_begin)(void* ctx);
    int (*account_state)(void* ctx);
    const char* (*account_handle)(void* ctx);
    const char* (*account_username)(void* ctx);
    const char* (*account_error)(void* ctx);
    int (*account_sign_out)(void* ctx);
    /* Automatch. */
    int (*automatch_available)(void* ctx);
    int (*automatch_ruleset_count)(void* ctx);
    int (*automatch_queue)(void* ctx, const char* ruleset_id);
    int (*automatch_state)(void* ctx);
    const char* (*automatch_error)(void* ctx);
    void (*automatch_cancel)(void* ctx);
    int (*automatch_queued_secs)(void* ctx);
    int (*automatch_pool)(void* ctx);
    /* Inside the lobby. */
    int (*launch_pending)(void* ctx);
    int (*chat_send)(void* ctx, const char* text);
    int (*chat_count)(void* ctx);
    int (*chat_get)(void* ctx, int index, OstrelLauncherCNetplayChatMessage* out);
    int (*lobby_kind_get)(void* ctx);
    int (*link_lobby_supported)(void* ctx);
    int (*host_can_spectate)(void* ctx);
    int (*seat_move_self)(void* ctx, int to_wire);
    /* A swap needs the other member's consent, unlike seat_move_self. The asking side follows it
       with seat_swap_outgoing and can drop it with seat_swap_clear; the asked side sees it in
       seat_swap_incoming, which gives the name and seat, and answers through seat_swap_respond. */
    int (*seat_swap_request)(void* ctx, int to_wire);
    int (*seat_swap_outgoing)(void* ctx);
    void (*seat_swap_clear)(void* ctx);
    int (*seat_swap_incoming)(void* ctx, char* who, int cap, int* from_wire);
    void (*seat_swap_respond)(void* ctx, int accept);
    void (*kick_member)(void* ctx, int wire);
    void (*memcard_offer_set)(void* ctx, int has_card, int share);
    int (*guest_memcard_get)(void* ctx);
    void (*guest_memcard_set)(void* ctx, int allow);
    void (*local_launch_gate_set)(void* ctx, int ready);
    void (*set_ready)(void* ctx, int ready);
    int (*lobby_mods_missing)(void* ctx);
    int (*request_start)(void* ctx, const struct OstrelLauncherCSettings* settings);
    void (*rollback_set)(void* ctx, int on);
    void (*input_delay_set)(void* ctx, int frames);
    void (*input_prediction_set)(void* ctx, int frames);
    /* Hosting, account names, automatch offers and reports. */
    void (*lobby_kind_set)(void* ctx, int kind);
    int (*allow_spectators_get)(void* ctx);
    void (*allow_spectators_set)(void* ctx, int on);
    int (*account_set_handle)(void* ctx, const char* name);
    int (*automatch_ruleset_get)(void* ctx, int index, OstrelLauncherCNetplayRuleset* out);
    int (*automatch_found_get)(void* ctx, OstrelLauncherCNetplayFound* out);
    int (*automatch_accept)(void* ctx, int accept);
    /* message_ids is an array of count texts, so one report can cover several messages. These are
       message ids, not chat_get indexes, which would shift as the chat grows. */
    int (*chat_report)(void* ctx, const char* const* message_ids, int count, const char* reason_id, const char* note);
    /* The room's addresses and the match settings the host hands out. */
    int (*relay_status)(void* ctx, char* out, int cap);
    int (*external_ip)(void* ctx, char* out, int cap);
    int (*input_prediction_get)(void* ctx);
    int (*force_input_relay_get)(void* ctx);
    int (*force_turn_get)(void* ctx);
    int (*session_variant_count)(void* ctx);
    /* Returns the label and writes the variant's id through the second pointer. The id need not
       equal the index: if index 1 yields id 7, session_variant_set has to be given 7, and
       session_variant_get is compared with 7 as well. */
    const char* (*session_variant_label)(void* ctx, int index, int* id);
    int (*session_variant_get)(void* ctx);
    void (*session_variant_set)(void* ctx, int id);
    const char* (*session_variant_title)(void* ctx);
    /* The lobby's mod set, its downloads from the host, and the host's
       multitap analog switch. */
    int (*lobby_mods_count)(void* ctx);
    int (*lobby_mods_get)(void* ctx, int index, OstrelLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_download)(void* ctx);                  /* 0 started */
    /* Three outcomes, so neither a truth test nor "below 0 is broken" is enough. -2 only says that
       another download is busy; the same request can be made again once that one ends. */
    int (*lobby_mods_download_one)(void* ctx, int index);   /* 0 started, -2 another runs */
    /* 100 is not in the in-flight range, so a loop that waits for 100 would not end. Treat a value
       outside 0..99 as no longer running, and -2 as the failed case. */
    int (*lobby_mods_progress_one)(void* ctx, int index);   /* 0..99 in flight, -2 failed */
    int (*mod_xfer_progress)(void* ctx);                    /* 0..99 while a transfer runs */
    void (*mod_xfer_cancel)(void* ctx);
    /* Both the answer and the text have to be checked: a non-zero answer with an empty text does
       not count as a failure. */
    int (*mod_xfer_failed)(void* ctx, char* out, int cap);  /* non-zero with a text: failed */
    void (*push_match_caps)(void* ctx);
    int (*multitap_analog_get)(void* ctx);
    void (*multitap_analog_set)(void* ctx, int on);
} OstrelLauncherCNetplayCallbacks;

/* Custom content import: the kinds of content the host accepts, what is
 * installed, and the review form an import may ask the user to fill. */
typedef struct OstrelLauncherCCustomContentType {
    char id[96];
    char label[128];
    char description[512];
    char file_patterns[128]; /* comma-separated */
    char file_description[128];
    int directory;   /* the content is a folder */
    int review_only; /* entered through the review form, without a source */
} OstrelLauncherCCustomContentType;

typedef struct OstrelLauncherCCustomContentEntry {
    char id[96];
    char name[128];
    char kind[96];
    char description[512];
    char path[1024];
    char status[256];
    int has_error;
    char notice[128];
    char notice_tooltip[1024];
    int removable;
} OstrelLauncherCCustomContentEntry;

/* Decides which part of an answer counts: value for TEXT and CHOICE, path for FILE. The options of
   a CHOICE are fetched through review_option_get, from 0 to option_count - 1. */
typedef enum OstrelLauncherCCustomContentFieldType {
    OSTREL_CONTENT_FIELD_TEXT = 0,
    OSTREL_CONTENT_FIELD_CHOICE = 1,
    OSTREL_CONTENT_FIELD_FILE = 2
} OstrelLauncherCCustomContentFieldType;

typedef struct OstrelLauncherCCustomContentField {
    char id[96];
    char label[128];
    char description[512];
    char value[256];
    int type;
    int option_count;
    char path[1024];
    char file_patterns[128];
    char file_description[128];
} OstrelLauncherCCustomContentField;

/* Each answer carries its field's id, so the array given to review_submit is matched by id and not
   by the order in which the fields were listed. */
typedef struct OstrelLauncherCCustomContentValue {
    char id[96];
    char value[256];
    char path[1024];
} OstrelLauncherCCustomContentValue;

typedef struct OstrelLauncherCCustomContentOption {
    char value[256];
    char label[256];
} OstrelLauncherCCustomContentOption;

typedef struct OstrelLauncherCCustomContentStatus {
    int state; /* 0 idle, 1 busy, 2 finished, 3 failed, 4 waiting for review */
    /* -1 is not the same as 0: it says the amount is unknown, so it must be caught before the
       number is used as the width of a bar. */
    int progress; /* -1..100, -1 unknown */
    char message[256];
    char detail[1024];
} OstrelLauncherCCustomContentStatus;

/* An import begins with import_start and is followed by polling import_status. State 4 pauses it:
   the form is read through review_field_count, review_field_get and review_option_get, then closed
   by review_submit or review_cancel. After state 2 the entries have to be read again, since
   entry_get hands out copies. */
typedef struct OstrelLauncherCCustomContentProvider {
    void* ctx;
    const char* description;
    int (*type_count)(void* ctx);
    int (*type_get)(void* ctx, int index, OstrelLauncherCCustomContentType* type);
    int (*entry_count)(void* ctx);
    int (*entry_get)(void* ctx, int index, OstrelLauncherCCustomContentEntry* entry);
    int (*import_start)(void* ctx, const char* type_id, const char* source_path, const char* image_path,
                        const char* display_name);
    int (*import_status)(void* ctx, OstrelLauncherCCustomContentStatus* status);
    int (*open_folder)(void* ctx, const char* entry_id);
    const char* (*last_error)(void* ctx);
    int (*review_field_count)(void* ctx);
    int (*review_field_get)(void* ctx, int index, OstrelLauncherCCustomContentField* field);
    int (*review_option_get)(void* ctx, const char* field_id, int index, OstrelLauncherCCustomContentOption* option);
    int (*review_submit)(void* ctx, const OstrelLauncherCCustomContentValue* values, int count);
    int (*review_cancel)(void* ctx);
    int (*remove_entry)(void* ctx, const char* entry_id);
    int (*resolve_image)(void* ctx, char* path_out, size_t capacity);
} OstrelLauncherCCustomContentProvider;

/* ---- Mods --------------------------------------------------------------
 * The mod runtime's table: one feature record per listed feature, options
 * set by package (and feature), and the commit a netplay match needs. A
 * null slot is not offered. */
typedef struct OstrelLauncherCModAuthorLink {
    char name[64];
    char url[256];
} OstrelLauncherCModAuthorLink;

typedef struct OstrelLauncherCModFeature {
    /* A feature is named by package_id and id together, as the calls that change it take both. The
       id alone may occur in two packages. */
    char id[96];
    char package_id[96];
    char name[128]; /* empty: show the id */
    char description[512];
    int enabled;
    /* With hidden set and enabled at 0 the feature is left out; once enabled it appears, and
       switching it off takes it away again. A page must therefore rebuild its rows after a switch
       rather than keep old row numbers. */
    int hidden; /* listed only while enabled */
    int forces_vsync_off;
    char package_version[32];
    char package_name[128];
    char author[96];
    OstrelLauncherCModAuthorLink author_links[8];
    /* At most 8, the size of author_links; a package with more authors can show only the first
       eight links. */
    int author_link_count;
    char source_name[128];
    char source_url[256];
    char group[96];   /* the page or group the feature belongs to */
    char status[256]; /* shown beside the feature; empty: none */
    int option_count;
    int has_error;
    int camera_controls; /* offers the 3D camera keys while enabled */
    int channel; /* 1 experimental, 2 developer */
    int quick;
} OstrelLauncherCModFeature;

/* OstrelLauncherCModOption stores its type as a plain int, so a number outside this list can
   arrive and is then handled as INTEGER. A switch over the type needs a default branch for that. */
typedef enum OstrelLauncherCModOptionType {
    OSTREL_MOD_OPTION_BOOLEAN = 0,
    OSTREL_MOD_OPTION_CHOICE = 1,
    OSTREL_MOD_OPTION_INTEGER = 2,
    OSTREL_MOD_OPTION_TEXT = 3,
    OSTREL_MOD_OPTION_BINDING = 4
} OstrelLauncherCModOptionType;

/* One option of a feature; values travel as text ("true"/"false",
 * decimal integers, a choice's value). */
typedef struct OstrelLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96]; /* heading inside the feature; empty: none */
    /* Text even for numbers, so convert before comparing with min_value or max_value. 128 bytes
       are ample for an integer: the longest 64-bit value, with its sign, takes 20 characters. */
    char value[128];
    char default_value[128];
    int type; /* OstrelLauncherCModOptionType; any other value is an integer */
    int64_t min_value;
    int64_t max_value;
    int64_t step;
    int choice_count;
    int disabled;
    int slider;
    int allow_wheel;
    int64_t display_divisor;
} OstrelLauncherCModOption;

/* value is what goes back through the option setters, and label is only shown. Sending the label
   would fail as soon as the two differ. */
typedef struct OstrelLauncherCModChoice {
    char value[128];
    char label[128];
} OstrelLauncherCModChoice;

typedef struct OstrelLauncherCModPreset {
    char id[96];
    char name[128];
    char description[512];
} OstrelLauncherCModPreset;

typedef struct OstrelLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    OstrelLauncherCModAuthorLink author_links[8];
    int author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char status[256];
    int enabled;
    int option_count;
    int removable;
    int has_error;
} OstrelLauncherCModPackage;

typedef struct OstrelLauncherCModVersion {
    char version[32];
    int selected;
    int removable;
} OstrelLauncherCModVersion;

typedef struct OstrelLauncherCModDiagnostic {
    int severity; /* 2: an error */
    char resource[192];
    char message[512];
    char related_package_id[96];
    char related_feature_id[96];
} OstrelLauncherCModDiagnostic;

typedef struct OstrelLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int required;
    int verified;
    /* Picks how the user supplies the resource: a folder, either kind, or a file for a text not
       listed. The fallback means that a misspelled format quietly becomes a file choice. */
    char format[64]; /* "managed", "directory", "folder", "file-or-directory", else a file */
    int import_on_select;
} OstrelLauncherCModResource;

/* Progress of a provider run on a worker: 0 back means stop (cancelled). */
typedef int (*OstrelLauncherCModReport)(void* report_ctx, float fraction, const char* text);

/* The feature switch's revision; a table whose feature_enable_version is
 * lower has no usable feature_enable slot. */
#define OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION 1u

/* Packages contain features, and both can have options and choices, which is why many calls exist
   in two forms: with a package id alone, or with a package and a feature id. Changes go in through
   the setters and take effect for an image with a commit call. As get calls return copies, reread
   the records after a change. */
typedef struct OstrelLauncherCModProvider {
    void* ctx;
    int (*feature_count)(void* ctx);
    int (*feature_get)(void* ctx, int index, OstrelLauncherCModFeature* out);
    int (*set_option)(void* ctx, const char* package, const char* option, const char* value);
    /* The feature form of set_option. Use it for options read through feature_option_get, and
       set_option for those read through option_get; an option id of one level need not exist on
       the other. */
    int (*feature_set_option)(void* ctx, const char* package, const char* feature, const char* option,
                              const char* value);
    int hide_hidden_features;
    int (*commit_netplay)(void* ctx, const char* image_path);
    int (*feature_resource_import)(void* ctx, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* source_path, const char* image_path,
                                   OstrelLauncherCPrepareProgressFn progress, void* progress_ctx, char* err,
                                   size_t err_cap);
    int (*preset_count)(void* ctx);
    int (*preset_get)(void* ctx, int index, OstrelLauncherCModPreset* out);
    const char* (*preset_current)(void* ctx);
    /* settings is not const, so a preset may change launcher settings as well as mods. Reread
       values already shown on a page after this call, or an old one could be written back over the
       preset. */
    int (*preset_apply)(void* ctx, const char* id, OstrelLauncherCSettings* settings);
    const char* (*last_error)(void* ctx);
    /* The packages, their versions, options and the selection changes. */
    int (*package_count)(void* ctx);
    int (*package_get)(void* ctx, int index, OstrelLauncherCModPackage* out);
    int (*option_get)(void* ctx, const char* package_id, int index, OstrelLauncherCModOption* out);
    int (*choice_get)(void* ctx, const char* package_id, const char* option_id, int index, OstrelLauncherCModChoice* out);
    int (*version_count)(void* ctx, const char* package_id);
    int (*version_get)(void* ctx, const char* package_id, int index, OstrelLauncherCModVersion* out);
    int (*install_archive)(void* ctx, const char* path);
    /* Takes a version too, so it removes one installed version and not necessarily the whole
       package. Read the version list again afterwards. */
    int (*remove_package)(void* ctx, const char* package_id, const char* version);
    int (*set_enabled)(void* ctx, const char* package_id, int enabled);
    int (*select_version)(void* ctx, const char* package_id, const char* version);
    /* Non-zero: the selection is committed for that image. */
    int (*commit)(void* ctx, const char* image);
    int (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                              OstrelLauncherCModOption* out);
    int (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                              int index, OstrelLauncherCModChoice* out);
    /* Compare this with OSTREL_LAUNCHER_MOD_FEATURE_ENABLE_VERSION before touching feature_enable.
       A zero-filled table has 0 here, which is below 1, so the slot counts as absent even if the
       pointer is not null. */
    unsigned feature_enable_version;
    int (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int enabled);
    int (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                          OstrelLauncherCModDiagnostic* out);
    const char* archive_extension;   /* null or empty: ".tarnmod" */
    const char* archive_description; /* null or empty: the default text */
    int (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                                OstrelLauncherCModResource* out);
    int (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                     const char* resource_id, const char* path);
    int (*catalog_diagnostic_count)(void* ctx);
    int (*catalog_diagnostic_get)(void* ctx, int index, OstrelLauncherCModDiagnostic* out);
    /* With 0, commit must run on the thread that owns the table's other calls. The progress forms
       below are meant for a worker in either case. */
    int commit_worker_safe; /* non-zero: commit may run on a worker thread */
    int (*try_commit)(void* ctx, const char* image);
    uint64_t (*preparation_revision)(void* ctx);
    int (*feature_set_quick)(void* ctx, const char* package_id, const char* feature_id, int quick);
    /* Run on a worker; they stop with failure once report answers 0. */
    int (*commit_with_progress)(void* ctx, const char* image, OstrelLauncherCModReport report, void* report_ctx);
    int (*prepare_with_progress)(void* ctx, const char* image, OstrelLauncherCModReport report, void* report_ctx);
} OstrelLauncherCModProvider;

/* ---- Managed soundtrack ---------------------------------------------------
 * Music from installed content the host manages: the installed choices,
 * the remembered one (an id; "" is the installed pack music) and the
 * custom-content types that import a music pack file or folder. */
typedef struct OstrelLauncherCMusicChoice {
    char id[96];
    char name[128];
} OstrelLauncherCMusicChoice;

/* selected and select work with ids, not with positions in choice_get. Turn a null from selected
   into "" before comparing, or the installed pack music would not be recognised as the current
   choice. */
typedef struct OstrelLauncherCMusicProvider {
    void* ctx;
    int (*choice_count)(void* ctx);
    int (*choice_get)(void* ctx, int index, OstrelLauncherCMusicChoice* out); /* non-zero: filled */
    const char* (*selected)(void* ctx);                                      /* null counts as "" */
    void (*select)(void* ctx, const char* id);                               /* "": installed pack music */
    const char* description;
    const char* import_type_id;
    const char* folder_type_id;
} OstrelLauncherCMusicProvider;

/* ---- Native save import ---------------------------------------------------
 * A host converter for save files of another format: it previews a file
 * for one ROM source, lists the saves inside it, and imports one. preview
 * and commit run on a worker thread and touch only the host's state. */
enum {
    OSTREL_LAUNCHER_SAVE_IMPORT_EMPTY = 0,
    OSTREL_LAUNCHER_SAVE_IMPORT_INVALID = 1,
    OSTREL_LAUNCHER_SAVE_IMPORT_READY = 2,
    OSTREL_LAUNCHER_SAVE_IMPORT_DONE = 3
};

typedef struct OstrelLauncherCSaveImportFile {
    int number; /* above 0, unique in one preview */
    int valid;
    char label[128];
    char summary[256];
} OstrelLauncherCSaveImportFile;

/* files points at file_count records in the host's memory, and path and status_text are copies.
   The list belongs to one preview, so do not carry the pointer over into the next one. */
typedef struct OstrelLauncherCSaveImportPreview {
    int available;
    int state;
    int target_exists;
    char path[1024];
    char status_text[512];
    int file_count;
    const OstrelLauncherCSaveImportFile* files;
    const char* const* patterns;
    int num_patterns;
    const char* filter_desc;
} OstrelLauncherCSaveImportPreview;

/* preview only answers whether it worked; the saves it found are read through get. The usual round
   is preview, get, a choice by the user, commit, and get again for the new state. target_exists is
   there to be checked before commit. */
typedef struct OstrelLauncherCSaveImportProvider {
    void* ctx;
    int (*get)(void* ctx, int source, OstrelLauncherCSaveImportPreview* out);
    int (*preview)(void* ctx, int source, const char* path);
    int (*commit)(void* ctx, int source, int file);
    const char* (*last_error)(void* ctx);
} OstrelLauncherCSaveImportProvider;

/* ---- The host's memory-card service -------------------------------------
 * Two card drafts kept by the host; the launcher only sends commands and
 * reads back the pictures. Disk files change only on a confirmed SAVE or
 * SAVE_AS, single-save files only on EXPORT. */

typedef enum OstrelCardOp {
    /* The numbers are fixed because they cross between two separately built sides. Reordering them
       would turn one command into another, for instance a DISCARD into a COPY. */
    OSTREL_CARD_OPEN = 0,
    OSTREL_CARD_DISCARD = 1,
    OSTREL_CARD_COPY = 2,
    OSTREL_CARD_DELETE = 3,
    OSTREL_CARD_IMPORT = 4,
    OSTREL_CARD_EXPORT = 5,
    OSTREL_CARD_SAVE = 6,
    OSTREL_CARD_SAVE_AS = 7,
    OSTREL_CARD_BACKUP_PRIMARY = 8,
    OSTREL_CARD_BACKUP_SECONDARY = 9
} OstrelCardOp;

/* One record serves all commands, and an operation needs only some of the fields. Start from a
   zero-filled record, so that confirmed stays 0 unless the user has really agreed to a SAVE or
   SAVE_AS. */
typedef struct OstrelCardCommand {
    OstrelCardOp op;
    int slot;
    int destination;
    int confirmed;
    size_t entry;
    /* The same type as revision in OstrelCardView. Take it from the view the user was looking at,
       so the command names the state it was chosen for. */
    uint64_t revision;
    const char* path;
} OstrelCardCommand;

typedef struct OstrelCardSave {
    const char* name;
    const char* title;
    const char* region;
    const char* game_id;
    const char* raw_title;
    size_t bytes;
    unsigned int blocks;
    unsigned int icon_frames; /* at most 3 */
    /* Only the first icon_frames rows are meaningful. The array is stored in place and takes 3 x
       256 x 4 = 3072 bytes per save, so walk the list by pointer rather than by copying records. */
    uint32_t icons[3][256];
} OstrelCardSave;

typedef struct OstrelCardView {
    const char* path;
    const char* error;
    const char* diagnostics;
    int loaded, valid, editable, writable, dirty;
    int free_blocks;
    /* Blocks count from 1 and bits from 0: with blocks 1 and 3 in use the value is 0x0005, bits 0
       and 2. Testing bit n for block n would report the next block instead. */
    uint16_t used_blocks; /* bit i = block i + 1 */
    uint64_t revision;
    size_t count;
    const OstrelCardSave* saves;
} OstrelCardView;

/* create returns an opaque pointer that the other calls take as service, so it comes first and
   destroy last. Views belong to the service; read them again after a command and drop them before
   destroy. */
typedef struct OstrelCardManager {
    unsigned int abi_version; /* 1 */
    void* (*create)(void);
    void (*destroy)(void* service);
    const OstrelCardView* (*view)(void* service, int slot);
    int (*command)(void* service, const OstrelCardCommand* command, char* error, size_t error_size);
    const char* (*backup_path)(void* service, int index);
} OstrelCardManager;

/* ---- The game description -------------------------------------------- */

typedef struct OstrelLauncherCGameInfo {
    const char* name;
    const char* region;
    uint32_t expected_crc;
    /* Needed because 0 is a possible CRC-32, so expected_crc alone cannot say that no checksum is
       expected. */
    int has_expected_crc;
    /* Points at rows of 32 raw bytes, the size of a SHA-256 digest: known_sha256[1] begins 32
       bytes after the first. Compare rows with memcmp, since they have no terminating zero. */
    const uint8_t (*known_sha256)[32];
    size_t num_known_sha256;
    const char* const* known_sha1_hex;
    size_t num_known_sha1;
    int widescreen_supported;
    int num_players;
    int msu1_supported;
    const char* msu1_note;
    const char* msu1_patch_path;
    const char* sram_path;
    const char* platform;
    const char* theme;
    const char* config_path;
    const char* keybinds_path;
    int pad_mode_supported;
    int pad_mode_selectable;
    int locked_pad_mode;
    int lock_device;
    int aspect_mask;
    int has_window_size;
    int has_renderer;
    int has_supersampling;
    int has_antialiasing;
    int has_texture_filter;
    int has_screen_kind;
    int has_frame_interp;
    int has_spu_hq;
    int has_skip_fmv;
    int has_turbo_loads;
    int has_fullscreen_toggle;
    int has_bios;
    int has_deadzone_pct;
    const char* rom_noun;
    const char* const* language_labels;
    int num_languages;
    int (*disc_verify)(const char* path, OstrelLauncherCDiscVerify* out);
    int (*memcard_inspect)(const char* card_path, OstrelLauncherCMemcard* out);
    const char* boxart_path;
    const char* const* aspect_labels;
    int num_aspect_labels;
    int aspect_experimental;
    const char* const* audio_device_labels;
    int num_audio_devices;
    const char* const* renderer_labels;
    int num_renderers;
    /* Shares num_renderers with renderer_labels, so entry i of both describes one renderer. Adding
       to one list without the other would make the launcher read past the shorter one. */
    const char* const* renderer_ids;
    const char* renderer_note;
    int tpak_slots;
    /* The save path may be null, unlike the paths of persist_setup, which stand for "none" as an
       empty text. */
    int (*tpak_inspect)(const char* rom_path, const char* save_path_or_null, OstrelLauncherCTpak* out);
    int hide_rebind;
    int has_mouse_controls;
    int has_integer_scale;
    int hdpack_supported;
    const char* password_save_path;
    const char* password_save_label;
    const char* password_sram_path;
    const char* password_sram_label;
    int password_sram_size;
    int password_sram_offset;
    int zapper;
    int has_solar_sensor;
    int adaptive_view_supported;
    int netplay_supported;
    const OstrelLauncherCNetplayCallbacks* netplay;
    int resume_netplay_room;
    const char* resume_netplay_endpoint;
    int needs_setup;
    int (*bios_verify)(const char* path, OstrelLauncherCBiosVerify* out);
    int (*prepare_disc)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* rom_cache_path;
    /* Either path can be an empty text, so the host has to check the first character and not the
       pointer. persist_setup_ctx is the context to pass. */
    void (*persist_setup)(void* ctx, const char* rom_path_or_empty, const char* bios_path_or_empty);
    void* persist_setup_ctx;
    const OstrelLauncherCModProvider* mods;
    int has_gyro_controls;
    int has_sharp_filter;
    int has_affine_filter;
    const char* const* display_layout_labels;
    int num_display_layouts;
    int prepare_use_selected_rom;
    const char* prepare_section_title;
    const char* prepare_busy_status;
    const char* prepare_success_status;
    /* Same job and buffers as prepare_disc with a progress callback added. That callback returns
       nothing, so it cannot ask for a stop; prepare_with_cancel is the form whose callback can. */
    int (*prepare_with_progress)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                                 OstrelLauncherCPrepareProgressFn progress, void* ctx);
    int (*rebuild_with_progress)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                                 OstrelLauncherCPrepareProgressFn progress, void* ctx);
    int rebuild_after_prepare;
    int relaunch_after_rebuild;
    const char* rebuild_busy_status;
    const char* rebuild_success_status;
    int (*pgo_optimize_with_progress)(const char* source, char* out_path, size_t out_cap, char* err,
                                      size_t err_cap, OstrelLauncherCPrepareProgressFn progress, void* ctx);
    const char* pgo_busy_status;
    const char* pgo_success_status;
    int (*fmv_timing_optimize_with_progress)(const char* source, char* out_path, size_t out_cap, char* err,
                                             size_t err_cap, OstrelLauncherCPrepareProgressFn progress,
                                             void* ctx);
    const char* fmv_timing_busy_status;
    const char* fmv_timing_success_status;
    int prepare_required_before_continue;
    int setup_needs_toolchain;
    int (*toolchain_is_ready)(void);
    int (*ensure_toolchain_with_progress)(char* err, size_t err_cap, OstrelLauncherCPrepareProgressFn progress,
                                          void* ctx);
    int has_geometry_precision;
    int has_rewind_depth;
    int has_vsync;
    int setup_wizard_supported;
    int (*toolchain_update_available)(void);
    const char* (*toolchain_repair_note)(void);
    const char* aspect_setting_label;
    const char* aspect_setting_help;
    const OstrelLauncherCSettings* default_settings;
    int has_assist_tools;
    const char* assist_tools_note;
    const char* credits_text;
    int settings_bindings;
    const char* const* assist_binding_labels;
    int assist_binding_count;
    int has_player_name;
    const char* identity_detail;
    int has_shader;
    int has_fmv_filter;
    /* No count comes with this pointer or assist_default_pad_bind. Both line up with the actions
       counted by assist_binding_count, so each needs at least that many entries. */
    const int* assist_default_key_bind;
    const int* assist_default_pad_bind;
    int assist_fast_forward_min;
    int assist_fast_forward_max;
    int rom_patch_supported;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_required_sha1;
    const OstrelLauncherCDisc* discs;
    int num_discs;
    const char* window_icon_path;
    void (*persist_setup_discs)(void* ctx, const char* const* disc_paths, int count, const char* bios_path_or_empty);
    int has_virtual_stylus;
    int has_frame_blend;
    int has_run_ahead;
    int has_snes_display_aspect;
    int in_session;
    int has_open_launcher_hotkey;
    int has_scanlines;
    const char* const* netplay_view_labels;
    int num_netplay_view_labels;
    const char* const* rom_patterns;
    int num_rom_patterns;
    const char* rom_filter_desc;
    const char* bios_name;
    const char* const* bios_patterns;
    int num_bios_patterns;
    const char* bios_filter_desc;
    int (*bios_verify_for_rom)(void* ctx, const char* bios_path, const char* rom_path_or_empty,
                               OstrelLauncherCBiosVerify* out);
    void* bios_verify_ctx;
    int host_persists_paths;
    const char* const* internal_resolution_labels;
    /* Entry i is the setting behind label i of internal_resolution_labels, both counted by
       num_internal_resolutions. Store the value and not the position: the third label's setting is
       internal_resolution_values[2]. */
    const int* internal_resolution_values;
    int num_internal_resolutions;
    const char* internal_resolution_note;
    int has_render_pipeline;
    void (*netplay_mode_changed)(int active);
    int (*bios_prepare_with_progress)(const char* bios_path, char* err, size_t err_cap,
                                      OstrelLauncherCPrepareProgressFn progress, void* ctx);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_busy_status;
    const char* bios_prepare_success_status;
    /* A value of 3 means the third action, index 2 in the assist arrays. Check for 0 before
       subtracting 1, or "none" becomes index -1. */
    int assist_direct_pad_bind_action; /* 1-based, 0 none */
    const char* const* texture_filter_labels;
    /* Parallel to texture_filter_labels under num_texture_filters, so a stored setting must be
       looked up among these values to find its label. */
    const int* texture_filter_values;
    int num_texture_filters;
    const OstrelLauncherCRomRevision* rom_revisions;
    int num_rom_revisions;
    const char* rom_help;
    int (*rom_describe)(void* ctx, const uint8_t* body, size_t body_length, char* text, size_t text_cap);
    void* rom_describe_ctx;
    int assist_fast_forward_divisor;
    int disc_selection_locked;
    const char* artwork_root;
    int dashboard_quick_controls;
    int linear_filter_hidden;
    const OstrelCardManager* card_manager;
    int has_vsync_vrr;
    int frame_generation_hidden;
    int memcard_slots;
    const char* (*native_save_path)(void* ctx, const char* rom_path);
    void* native_save_path_ctx;
    /* bytes and length are results, and the buffer belongs to the host's allocator: hand it back
       through rom_read_free with the same rom_read_ctx, not with free. reason is for the failure
       case. */
    int (*rom_read)(void* ctx, const char* path, uint8_t** bytes, size_t* length, char* reason, size_t reason_cap);
    void (*rom_read_free)(void* ctx, uint8_t* bytes);
    void* rom_read_ctx;
    int has_native_mouse;
    int has_native_guncon;
    int has_native_negcon;
    int has_automatic_quality;
    int has_record_replay;
    const char* record_replay_tooltip;
    const char* cover_url_template;
    int assist_pad_only;
    int has_screenshot_hotkey;
    int (*verified_rom_changed_cb)(const char* path_or_null);
    int has_mouse_button_binds;
    int frame_interp_max_fps;
    int require_tpak_files;
    uint32_t controller_port_mask;
    const OstrelLauncherCFixedController* fixed_controller;
    uint32_t assist_key_disabled_mask;
    const OstrelLauncherCCartridgeLibrary* cartridge_library;
    size_t native_save_bytes;
    const OstrelLauncherCCardPaths* card_paths;
    /* Called with dlc_ctx from the next field. dlc_status and dlc_file_count are read separately
       to show what is there after an import. */
    int (*import_dlc)(void* dlc_ctx, const char* path, char* err, size_t err_cap);
    void* dlc_ctx;
    const char* dlc_path;
    const char* dlc_status;
    const char* const* dlc_patterns;
    int num_dlc_patterns;
    const char* dlc_filter_desc;
    const char* system_media_title;
    const char* system_media_status;
    const char* system_media_note;
    void (*system_media_imported)(const char* path);
    int system_media_folders;
    /* A writable buffer of the host's, not a text to be replaced by a new pointer.
       system_media_keys_capacity includes the terminating zero. */
    char* system_media_keys_path;
    size_t system_media_keys_capacity;
    int channel_grid_art;
    const char* peripherals_title;
    OstrelLauncherCPeripheral* peripherals;
    int num_peripherals;
    /* The request is const and separate from the record in peripherals, so a refusal leaves the
       record's config as it was. Copy the request into that record only after a success. slot is
       unsigned, so a "none" of -1 would turn into a very large index. */
    int (*peripheral_apply)(void* ctx, unsigned slot, const OstrelLauncherCPeripheralConfig* config, char* error,
                            size_t error_cap);
    void* peripheral_ctx;
    const OstrelLauncherCMsuPack* msu1_packs;
    int num_msu1_packs;
    int msu1_managed;
    const OstrelLauncherCCustomContentProvider* custom_content;
    const OstrelLauncherCMusicProvider* managed_music;
    int native_player_count;
    const char* const* virtual_button_labels;
    int virtual_button_count;
    const OstrelLauncherCRomSourceProvider* rom_sources;
    const OstrelLauncherCSaveImportProvider* save_imports;
    const char* system_media_keys_name;
    const char* system_media_keys_note;
    const char* const* system_media_keys_patterns;
    int num_system_media_keys_patterns;
    const char* system_media_keys_filter_desc;
    int system_media_keys_required;
    int system_media_keys_ready;
    int (*system_media_keys_set)(const char* path, char* error, size_t error_cap);
    /* A pointer, so the launcher sees the host's present value at each read. Changes go through
       system_media_advanced_set, which can refuse; read the value again after the call instead of
       assuming it took. */
    int* system_media_advanced;
    int (*system_media_advanced_set)(int value);
    const char* system_media_source_path;
    /* Read through the pointer each time it is shown, since the number may change after an import
       while the description itself stays read-only. Check for null before reading. */
    const size_t* dlc_file_count;
    int prepare_on_select;
    /* The report callback's answer has to be checked during the work: on 0 the host stops and the
       call ends without success, so out_path must not be used. */
    int (*prepare_with_cancel)(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap,
                               OstrelLauncherCPrepareReportFn report, void* ctx);
    const char* rom_directory_entry;
    const OstrelLauncherCSystemFiles* system_files;
    int has_analog_hold_mode;
} OstrelLauncherCGameInfo;

#ifdef __cplusplus
}
#endif
#endif
