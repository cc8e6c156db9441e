// Netplay session start-up before the engine.
//
// The checks run in the order the session reaches them: the disc and the
// address (refusals: exit code 1), then the values every peer must share.
// The host profile is qualified against the title's catalog only for a
// build with an engine: its registry is the engine's, and without one the
// start ends at the engine with the sentence that the build has no netplay.
#include "startup/netplay_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controllers/memcard.h"
#include "dynamic/autocompile.h"
#include "dynamic/code_provider.h"
#include "frame/sw_present.h"
#include "gpu/gpu_render_projective.h"
#include "input/player_devices.h"
#include "machine/psx_cycle_scale.h"
#include "media/disc_identity.h"
#include "netplay/host_facts.h"
#include "psx_host_time.h"
#include "mods/mod_commit.h"
#include "netplay/host_profiles.h"
#include "netplay/mod_netplay_commit.h"
#include "netplay/mod_netplay_session.h"
#include "netplay/mod_netplay_title.h"
#include "netplay/mod_netplay_profile.h"
#include "netplay/netplay_agreements.h"
#include "netplay/psx_lobby.h"
#include "psx_bios_registry.h"
#include "startup/disc_choice.h"
#include "startup/mod_services.h"
#include "startup/launcher_verify.h"
#include "startup/start_refuse.h"
#include "states/host_osd.h"
#include "states/psx_netplay.h"

namespace fs = std::filesystem;

namespace {


// Fixed, the same on every peer: stands for a content fingerprint that is
// missing when a guest cycle scale must still be part of it. Its last
// eight digits are zero, so they become the scale's tag itself.
const char kPlaceholderFingerprint[] = "5461726e776865656c206e6574706c617920636f6e74656e7400000000000000";
static_assert(sizeof kPlaceholderFingerprint == 65, "64 digits");

std::string hex_digest(const uint8_t* d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string name_text(const uint8_t name[32])
{
    size_t n = 0;
    while (n < 32 && name[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(name), n);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

bool has_device(int port) { return g_players[port].kind != PLAYER_NONE; }

int refuse_disc(const char* message)
{
    const uint32_t seq = start_player_message_seq();
    return refuse_start(seq, "netplay_disc", "Disc not valid for online play", message, 1);
}

int check_disc(const fs::path& disc, const StartValues& v)
{
    if (disc.empty()) {
        if (g_session_netplay_disc_ok && !g_session_disc_fp.empty())
            return -1;
        std::fprintf(stderr, "tarnwheel: netplay refused — no verified disc TOC fingerprint (mount the supported .cue "
                             "dump)\n");
        return refuse_disc("Online play needs a verified disc image and none is selected, so the match cannot start. "
                           "Select the disc image this build needs, with its .cue file.");
    }
    const TarnwheelV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const TarnwheelV4::DiscIdentity id = TarnwheelV4::identify_disc(
        disc, expected_serial_for_disc(disc, v.game_id), v.game_disc_crc, v.game_has_disc_crc, false, &expect);
    g_session_disc_fp = id.disc_fp;
    g_session_netplay_disc_ok = id.netplay_ok && !id.disc_fp.empty();
    psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    if (g_session_netplay_disc_ok)
        return -1;
    const std::string& detail = id.netplay_detail;
    std::fprintf(stderr, "tarnwheel: netplay refused — disc mount not valid for online (%s)\n",
                 detail.empty() ? "TOC fingerprint missing or policy failed" : detail.c_str());
    const std::string msg = "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                            (detail.empty() ? std::string("Its track list could not be read or does not match the disc "
                                                          "this build needs.")
                                            : detail);
    return refuse_disc(msg.c_str());
}

// The fingerprint's last eight digits folded with the scale's tag.
void fold_cycle_scale(PsxNetplayConfig& cfg)
{
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale == 1)
        return;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", psx_gcs_session_profile(scale, g_psx_gcs_batch));
    if (std::strlen(cfg.content_fingerprint) != 64)
        std::memcpy(cfg.content_fingerprint, kPlaceholderFingerprint, 65);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        char& c = cfg.content_fingerprint[56 + i];
        c = digits[hex_value(c) ^ hex_value(tag[i])];
    }
    std::printf("tarnwheel: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", scale,
                g_psx_gcs_batch);
}

}  // namespace

uint32_t psx_gcs_session_profile(uint32_t scale, int batch)
{
    if (scale <= 1)
        return 0;
    return scale | (batch ? 0x6C800000u : 0x6C000000u);
}

int g_netplay_local_viewport_aspect;

bool netplay_commit_mods(const fs::path& disc, std::string* why)
{
    const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
    if (psx_mod_netplay_profile()) {
        const int index = caps.valid ? title_netplay_aspect_index(caps.aspect_num, caps.aspect_den)
                                     : title_netplay_aspect_index(g_video_aspect_num, g_video_aspect_den);
        if (!psx_mod_netplay_set_aspect(index))
            psx_mod_netplay_set_aspect(0);
        return TarnwheelV4::mod_runtime_commit_netplay(disc, why);
    }
    if (!TarnwheelV4::mod_runtime_netplay_content_negotiation())
        return TarnwheelV4::mod_runtime_commit_netplay_view(disc, why);
    return caps.valid ? TarnwheelV4::mod_runtime_commit_for_netplay(disc, why)
                      : TarnwheelV4::mod_runtime_commit_for_direct_netplay(disc, why);
}

int netplay_renderer_check(bool netplay, int renderer)
{
    if (!netplay || psx_mod_netplay_renderer_allowed(renderer))
        return -1;
    std::fprintf(stderr, "tarnwheel: this title's netplay profile requires OpenGL retained textures; select the "
                         "OpenGL renderer\n");
    return 1;
}

int netplay_texture_banks_check(bool netplay)
{
    if (!netplay || !psx_mod_netplay_requires_texture_banks() || psx_mod_texture_banks_supported())
        return -1;
    std::fprintf(stderr, "tarnwheel: this title's netplay profile requires OpenGL retained texture banks; the "
                         "backend is unavailable\n");
    return 1;
}

bool netplay_card_extension_check(bool netplay, std::string* why)
{
    if (!netplay || !memcard_extension_codec_active())
        return true;
    static const char kWhy[] = "selected mod uses extended memory cards, which are unsupported in netplay";
    std::fprintf(stderr, "tarnwheel: %s\n", kWhy);
    if (why)
        *why = kWhy;
    return false;
}

int netplay_session_checks(PsxNetplayConfig& cfg, const fs::path& resolved_disc, const StartValues& v)
{
    g_netplay_disc_expect = v.netplay_game.disc_expect;
    g_disc_netplay_fps = v.netplay_game.disc_fps;
    g_netplay_local_viewport_aspect = v.netplay_game.local_viewport_aspect;
    if (const int rc = check_disc(resolved_disc, v); rc >= 0)
        return rc;
    if (!cfg.bind_hostport[0]) {
        std::fprintf(stderr, "tarnwheel: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n",
                     cfg.bind_hostport, cfg.peer_hostport, cfg.session_id);
        const uint32_t seq = start_player_message_seq();
        return refuse_start(seq, "netplay_address", "Match could not start",
                            "No address to listen on was given for this match, so it cannot start.", 1);
    }
    if (cfg.input_player != 0 && cfg.input_player != 1) {
        const int slot = cfg.local_slot;
        if (has_device(0))
            cfg.input_player = 0;
        else if ((slot == 0 || slot == 1) && has_device(slot))
            cfg.input_player = slot;
        else if (has_device(0) != has_device(1))
            cfg.input_player = has_device(0) ? 0 : 1;
        else
            cfg.input_player = 0;
    }
    if (cfg.slot_count < 2)
        cfg.slot_count = v.game_players > 2 ? v.game_players : 2;
    if (cfg.slot_count >= 3)
        cfg.slot_count = 2;
    std::memset(cfg.content_fingerprint, 0, sizeof cfg.content_fingerprint);
    if (v.netplay_game.content_negotiation && (cfg.transport == 2 || !psx_lobby_match_caps().valid)) {
        const std::string plan_fp = TarnwheelV4::mod_runtime_session_plan_fp();
        std::snprintf(cfg.content_fingerprint, sizeof cfg.content_fingerprint, "%.64s", plan_fp.c_str());
    }
    fold_cycle_scale(cfg);
    if (!psx_host_fp_environment_set_default()) {
        std::fprintf(stderr, "tarnwheel: canonical simulation FP setup failed\n");
        return 1;
    }
    return -1;
}

void netplay_settle_boot_mode(const StartValues& v, int* bios_hle, int* keep_intro, int* fast_boot)
{
    NetplayBootMode mode{*bios_hle, *keep_intro, *fast_boot};
    const StartNetplayGame& g = v.netplay_game;
    const NetplayBootMode game{g.bios_hle, g.keep_intro, g.fast_boot};
    if (g.described && netplay_boot_mode_settle(&game, &mode)) {
        const char* text = "Netplay: this match uses the game's own BIOS setting.";
        std::printf("tarnwheel: %s\n", text);
        host_osd_push(text, 8000);
    }
    if (const TarnModNetplayProfile* p = psx_mod_netplay_profile(); p && p->skip_bios_intro)
        mode = NetplayBootMode{0, 0, 1};
    *bios_hle = mode.bios_hle;
    *keep_intro = mode.keep_intro;
    *fast_boot = mode.fast_boot;
}

bool psx_install_required_host_profile(PsxNetplayConfig& cfg, uint32_t initialized_backends,
                                       const PsxBiosBackend* builtin_bios, int renderer, int retained_banks,
                                       std::string& error)
{
    if (!cfg.enabled && !cfg.host_profile_required)
        return true;
    cfg.host_profile_required = 1;
    psx_netplay_host_profile_clear();
    // A refusal after the seal lifts it again: the run goes on without
    // netplay and may load overlay code.
    auto fail = [&](const char* text) {
        error = text;
        if (code_provider_session_interpreted_sealed())
            code_provider_session_end_interpreted();
        return false;
    };
    const TarnModNetplayHostProfiles provider = psx_mod_netplay_host_profiles();
    if (!provider)
        return fail("This title has no qualified host simulation catalog.");
    if (const char* t = std::getenv("PSX_TEST_PLAIN_STEP"); t && t[0] && t[0] != '0')
        return fail("Simulation testing overrides are not qualified for netplay host profiles.");
    if (!psx_host_fp_environment_is_default())
        return fail("The host floating-point environment is not canonical.");
    PSXHostCPU cpu{};
    psx_host_cpu_detect_sdl3(&cpu);
    const uint32_t fp = uint32_t(psx_host_fp_environment_contract());
    if (cpu.architecture == PSX_HOST_ARCH_UNKNOWN || fp != (cpu.architecture == PSX_HOST_ARCH_X64 ? 2u : 1u))
        return fail("This host floating-point and CPU contract is not supported.");
    const uint32_t compiled = psx_host_compiled_backend();
    if (compiled == 0 || (initialized_backends & compiled) != compiled)
        return fail("The simulation backend has not initialized.");
    if (!builtin_bios || !builtin_bios->image)
        return fail("Native BIOS modules are not qualified for this host profile.");
    // Every peer runs the same interpreted overlay code from the first
    // cycle: nothing compiled in the background may be loaded mid-match.
    autocompile_shutdown();
    if (!code_provider_session_seal_interpreted() || !code_provider_session_interpreted_sealed())
        return fail("The interpreted overlay session could not be sealed before gameplay.");
    uint8_t digest[32];
    if (!psx_running_executable_sha256(digest))
        return fail("The running executable could not be identified safely.");
    PSXHostCapabilities caps;
    if (!psx_host_caps_init(&caps, &cpu, compiled, initialized_backends & compiled, digest))
        return fail("Host simulation capabilities are invalid.");

    TarnModNetplayHostStartup facts{};
    facts.cpu = cpu;
    facts.compiled_backends = compiled;
    facts.available_backends = caps.available_backends;
    facts.fp_contract = fp;
    facts.interpreted_overlays_sealed = 1;
    facts.builtin_linked_bios = 1;
    facts.direct_loopback_scope = psx_netplay_direct_loopback_scope(&cfg);
    facts.actual_executable_sha256 = digest;
    facts.declared_build_manifest_sha256 = "";
    facts.builtin_bios_image_id = builtin_bios->image->image_id ? builtin_bios->image->image_id : "";
    facts.builtin_bios_image_wordsum = builtin_bios->image->image_wordsum;
    facts.declared_build_manifest_schema = 0;
    facts.slot_count = cfg.slot_count;
    facts.player_count = cfg.player_count;
    facts.occupied_mask = cfg.occupied_mask;
    facts.rollback = cfg.rollback;
    facts.loading_enabled = psx_mod_netplay_loading();
    facts.renderer = renderer;
    facts.retained_texture_banks = retained_banks;
    facts.aspect_index = psx_mod_netplay_aspect();
    facts.observer = cfg.spectator ? 1 : 0;
    PSXHostProfileCatalog catalog{};
    if (!provider(&facts, &catalog) || !catalog.rules || catalog.count == 0 || catalog.count > PSX_HOST_MAX_OFFERS)
        return fail("No qualified simulation profile is available for this host.");
    for (uint32_t i = 0; i < catalog.count; ++i) {
        const PSXHostProfileRule& r = catalog.rules[i];
        if (cfg.spectator && !(r.flags & PSX_HOST_PROFILE_OBSERVER))
            continue;
        if (!cpu.features_known && !(r.flags & PSX_HOST_PROFILE_PORTABLE))
            continue;
        if ((r.flags & PSX_HOST_PROFILE_DIRECT_LOOPBACK) && !facts.direct_loopback_scope)
            continue;
        for (uint32_t b = PSX_HOST_BACKEND_REFERENCE; b <= PSX_HOST_BACKEND_ENHANCED; b <<= 1)
            if ((caps.available_backends & b) && psx_host_caps_offer(&caps, &r, b))
                break;
    }
    if (caps.offer_count == 0 || !psx_host_caps_validate(&caps, &catalog))
        return fail("No qualified simulation profile matches this CPU, backend and session route.");
    if (!psx_netplay_host_profile_register(&caps, &catalog))
        return fail("Host simulation policy could not be installed before transport.");
    std::fprintf(stderr,
                 "tarnwheel: actual-image-sha256=%s cpu-arch=%u features=%llx backend=%u fp=%u overlays=interpreted "
                 "offers=%u features-known=%u compiled-backends=%u available-backends=%u\n",
                 hex_digest(digest, 32).c_str(), cpu.architecture, (unsigned long long)cpu.features, compiled, fp,
                 caps.offer_count, cpu.features_known, compiled, caps.available_backends);
    for (uint32_t i = 0; i < caps.offer_count; ++i) {
        const PSXHostOffer& o = caps.offers[i];
        std::fprintf(stderr, "tarnwheel: host offer profile=%s revision=%u backend=%u qualification_sha256=%s\n",
                     name_text(o.profile).c_str(), o.revision, o.backend, hex_digest(o.qualification, 32).c_str());
    }
    return true;
}

bool psx_log_required_host_profile_settled(uint64_t cycles, uint32_t sim_tick, std::string& error)
{
    PSXHostSelection sel{};
    if (psx_netplay_host_profile_failed() || !psx_netplay_host_profile_ready() ||
        !psx_netplay_host_profile_selection(&sel)) {
        error = "The host simulation agreement did not settle before gameplay.";
        return false;
    }
    if (psx_netplay_is_spectator()) {
        uint64_t at_cycles = 0;
        uint32_t at_tick = 0;
        if (!psx_netplay_host_profile_initial_settlement(&at_cycles, &at_tick) || at_cycles != 0) {
            error = "The observer did not settle its host profile before local guest execution.";
            return false;
        }
        cycles = at_cycles;
        sim_tick = at_tick;
    } else if (cycles != 0 || sim_tick != 0) {
        error = "The host simulation agreement was reached after guest execution.";
        return false;
    }
    std::fprintf(stderr,
                 "tarnwheel: host profile settled profile=%s revision=%u selected_sha256=%s cycles=%llu sim_tick=%u "
                 "before-enter-guest=1\n",
                 name_text(sel.profile).c_str(), sel.revision, hex_digest(sel.identity, 32).c_str(),
                 (unsigned long long)cycles, sim_tick);
    return true;
}

std::string netplay_start_failure(int code, const PsxNetplayConfig& cfg)
{
    char text[192];
    netplay_start_failure_text(code, psx_netplay_engine_linked(), cfg.bind_hostport, cfg.peer_hostport,
                               NETPLAY_BIND_NOT_TRIED, 0, "", text, sizeof text);
    std::fprintf(stderr, "tarnwheel: netplay start failed (%d) — %s%s%s%s (slot=%d bind=%s peer=%s)\n", code, text, "",
                 "", "", cfg.local_slot, cfg.bind_hostport, cfg.peer_hostport);
    return text;
}
