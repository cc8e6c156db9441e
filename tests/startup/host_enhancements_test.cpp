// Host-enhancement requests: value parsers, the dotted-key setter and the
// three resolvers over a title baseline; the projection-scale rules.
#include <gtest/gtest.h>

#include <string>

#include "host_enhancements.h"
#include "projection_scale.h"

namespace {

PsxHostEnhRequests player_after(std::initializer_list<std::pair<const char*, const char*>> sets)
{
    psx_host_enh_player_clear();
    for (const auto& s : sets) psx_host_enh_player_set(s.first, s.second);
    psx_host_enh_reset();
    PsxHostEnhRequests r;
    psx_host_enh_requests(&r);
    return r;
}

TEST(HostEnh, InternalResolutionText)
{
    int ok = -1;
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("default", &ok), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("4k", &ok), 2160);
    EXPECT_EQ(psx_host_enh_parse_internal_resolution("8x", &ok), -108);
    for (const char* bad : {"4K", "960", "", "8X"}) {
        psx_host_enh_parse_internal_resolution(bad, &ok);
        EXPECT_EQ(ok, 0) << bad;
    }
    psx_host_enh_parse_internal_resolution(nullptr, &ok);
    EXPECT_EQ(ok, 0);
}

TEST(HostEnh, UnknownResolutionIsRefusedNotTakenAs4x)
{
    const PsxHostEnhRequests r = player_after({{"video.internal_resolution", "2x"}});
    EXPECT_EQ(r.resolution_value, -102);
    psx_host_enh_player_clear();
    psx_host_enh_player_set("video.internal_resolution", "2x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_host_enh_player_set("video.internal_resolution", "2X"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("internal resolution \"2X\" not recognised"), std::string::npos) << err;
    psx_host_enh_reset();
    PsxHostEnhRequests now;
    psx_host_enh_requests(&now);
    EXPECT_EQ(now.resolution_value, -102);  // the earlier choice stays
    // The default itself is 4x.
    EXPECT_EQ(player_after({}).resolution_value, -104);
}

TEST(HostEnh, Parsers)
{
    EXPECT_EQ(psx_host_enh_parse_supersample("1.5"), 1500);
    EXPECT_EQ(psx_host_enh_parse_supersample("4"), 4000);
    EXPECT_EQ(psx_host_enh_parse_supersample("4.0001"), 0);
    EXPECT_EQ(psx_host_enh_parse_supersample("4.1"), 0);
    EXPECT_EQ(psx_host_enh_parse_supersample("default"), 0);
    EXPECT_EQ(psx_host_enh_parse_supersample("2 "), 0);
    EXPECT_EQ(psx_host_enh_parse_resolution_min("auto"), 0);
    EXPECT_EQ(psx_host_enh_parse_resolution_min("720P"), 720);
    EXPECT_EQ(psx_host_enh_parse_rewind_depth("75"), 50);
    EXPECT_EQ(psx_host_enh_parse_rewind_depth("150"), 150);
    EXPECT_EQ(psx_host_enh_parse_rewind_interval("12"), 12);
    EXPECT_EQ(psx_host_enh_parse_rewind_interval("12x"), 15);
    EXPECT_EQ(psx_host_enh_parse_strength("100"), 100);
    EXPECT_EQ(psx_host_enh_parse_strength("0"), 50);
    EXPECT_EQ(psx_host_enh_parse_dithering("on"), -1);
    EXPECT_EQ(psx_host_enh_parse_tristate("on"), 1);
    EXPECT_EQ(psx_host_enh_parse_smoothing("Smooth"), -1);
    EXPECT_EQ(psx_host_enh_parse_screen_kind(nullptr), -1);
}

TEST(HostEnh, SetterGroupsAndValues)
{
    EXPECT_EQ(player_after({{"video.scanline_strength", "1.5"}}).crt_strength_pct, 50);
    EXPECT_EQ(player_after({{"video.scanline_strength", "0.25"}}).crt_strength_pct, 25);
    PsxHostEnhRequests r = player_after({{"video.bloom", "0"}});
    EXPECT_EQ(r.post_bloom, 0);
    EXPECT_EQ(r.post_bloom_pct, 25);
    EXPECT_EQ(player_after({{"video.bloom", "3"}}).post_bloom_pct, 200);
    EXPECT_EQ(player_after({{"video.bloom", "0.001"}}).post_bloom_pct, 1);
    r = player_after({{"video.dithering", "on"}});
    EXPECT_EQ(r.image, 1);
    EXPECT_EQ(r.image_dithering, 1);
    EXPECT_EQ(r.image_smoothing, -1);
    // A path that does not fit is refused whole (a cut one names another
    // file); one that just fits is kept.
    testing::internal::CaptureStderr();
    r = player_after({{"video.post_shader", "a.glsl"}, {"video.post_shader", std::string(4096, 'p').c_str()}});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("post shader path longer than 4095 bytes; ignored"),
              std::string::npos);
    EXPECT_EQ(std::string(r.post_shader), "a.glsl");
    r = player_after({{"video.post_shader", std::string(4095, 'p').c_str()}});
    EXPECT_EQ(std::string(r.post_shader), std::string(4095, 'p'));
    EXPECT_EQ(r.post_shader_mode, 1);
    EXPECT_EQ(psx_host_enh_player_set("video.nothing", "1"), 0);
    EXPECT_EQ(psx_host_enh_player_set(nullptr, "1"), 0);
}

TEST(HostEnh, ResolveResolution)
{
    const PsxHostResolution base = {-103, 1, 480, 2000};
    PsxHostEnhRequests none = {};
    PsxHostResolution r = psx_host_enh_resolve_resolution(&base, &none);
    EXPECT_EQ(r.internal_resolution, 1);
    EXPECT_EQ(r.dynamic_resolution_min, 480);
    // No player setting: 4x, no dynamic resolution, the title's floor and supersample.
    PsxHostEnhRequests def = player_after({});
    r = psx_host_enh_resolve_resolution(&base, &def);
    EXPECT_EQ(r.internal_resolution, -104);
    EXPECT_EQ(r.dynamic_resolution, 0);
    EXPECT_EQ(r.dynamic_resolution_min, 480);
    EXPECT_EQ(r.supersample_milli, 2000);
    PsxHostEnhRequests dyn =
        player_after({{"video.internal_resolution", "auto"}, {"video.dynamic_resolution", "false"}});
    EXPECT_EQ(psx_host_enh_resolve_resolution(&base, &dyn).dynamic_resolution, 0);  // the explicit switch wins
    PsxHostEnhRequests keep = player_after({{"video.internal_resolution", "default"}});
    EXPECT_EQ(psx_host_enh_resolve_resolution(&base, &keep).internal_resolution, -103);
}

TEST(HostEnh, ResolveLookAndPost)
{
    const PsxHostLook base = {0, 0, 30, 1, 0, 0, 0, 1};
    PsxHostEnhRequests strength_only = player_after({{"video.scanline_strength", "0.8"}});
    EXPECT_EQ(psx_host_enh_resolve(&base, &strength_only).scanline_strength_pct, 30);
    PsxHostEnhRequests crt = player_after({{"video.scanlines", "true"}, {"video.scanline_strength", "0.8"},
                                           {"video.crt_filter", "trinitron"}, {"audio.spu_hq", "false"}});
    PsxHostLook l = psx_host_enh_resolve(&base, &crt);
    EXPECT_EQ(l.scanlines, 1);
    EXPECT_EQ(l.scanline_strength_pct, 80);
    EXPECT_EQ(l.screen_kind, 3);
    EXPECT_EQ(l.spu_hq, 0);
    const PsxHostPostLook pbase = {1, 0.5f, "title.pfx"};
    PsxHostEnhRequests post = player_after({{"video.bloom", "0.4"}, {"video.post_shader", ""}});
    PsxHostPostLook p = psx_host_enh_resolve_post(&pbase, &post);
    EXPECT_EQ(p.antialiasing, 1);
    EXPECT_FLOAT_EQ(p.bloom, 0.4f);
    EXPECT_STREQ(p.shader, "");
}

TEST(ProjectionScale, Rules)
{
    double v = 0;
    EXPECT_TRUE(psx_projection_scale_parse("1.5  ", &v));
    EXPECT_EQ(v, 1.5);
    EXPECT_TRUE(psx_projection_scale_parse("  1.5", &v));
    EXPECT_FALSE(psx_projection_scale_parse("0", &v));
    EXPECT_TRUE(psx_projection_scale_parse("8", &v));
    EXPECT_FALSE(psx_projection_scale_parse("8.0001", &v));
    EXPECT_FALSE(psx_projection_scale_parse("1e400", &v));
    EXPECT_FALSE(psx_projection_scale_parse("1.5x", &v));
    EXPECT_FALSE(psx_projection_scale_parse(nullptr, &v));
    EXPECT_EQ(psx_projection_scale_denominator(1.0), 1000);
    EXPECT_EQ(psx_projection_scale_denominator(0.0004), 1);
    EXPECT_EQ(psx_projection_scale_denominator(0.0005), 1);
}

}  // namespace
