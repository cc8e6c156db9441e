// The lighting feature's upkeep. The shader is set on the first submit
// after activation with OpenGL; a chain that does not load is retried every
// 120th submit, a few times in all, so a broken file costs nothing after.
#include "morvane_light.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl/gl_post_chain.h"
#include "gl/gl_post_stages.h"
#include "gpu/gpu_render_backend.h"
#include "mods/mod_commands.h"
#include "mods/mod_host_services.h"
#include "morvane_remaster.h"

char s_light_path[1024];
int s_light_set_shader;
unsigned s_light_tries, s_light_check;

namespace {

constexpr unsigned kCheckEvery = 120;
constexpr unsigned kMaxTries = 8;

}  // namespace

void qz_light_amount(const char* value)
{
    float amount = 1.0f;
    if (value && value[0]) {
        // Only the leading digits count: "abc" is 0, "75%" is 75.
        long n = 0;
        const char* p = value;
        const bool neg = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        while (*p >= '0' && *p <= '9' && n < 100000000L)
            n = n * 10 + (*p++ - '0');
        amount = (float)(neg ? -n : n) / 100.0f;
    }
    psx_host_set_post_uniform("u_amount", amount, 0, 0, 0);
}

void qz_light_frame(void)
{
    if (!s_light || !s_light_path[0] || gr_backend() != GR_BACKEND_OPENGL)
        return;
    const unsigned c = s_light_check++;
    if (s_light_set_shader && c % kCheckEvery != 0)
        return;
    if (s_light_set_shader && (s_light_tries >= kMaxTries || gl_renderer_post_shader_loaded()))
        return;
    ++s_light_tries;
    gl_renderer_set_post_shader(s_light_path);
    s_light_set_shader = 1;
    psx_mod_counter_add("morvane.light.shader_set", 1);
}

void morvane_light_activate(void)
{
    s_light = 1;
    s_light_path[0] = '\0';
    s_light_tries = s_light_check = 0;
    char folder[1024];
    if (psx_mod_current_resource_path("shaders", folder, sizeof folder)) {
        const int n = std::snprintf(s_light_path, sizeof s_light_path, "%s/lighting.pfx", folder);
        // A cut path would name another file: no shader rather than a wrong one.
        if (n < 0 || (size_t)n >= sizeof s_light_path)
            s_light_path[0] = '\0';
    }
    char value[32];
    qz_light_amount(psx_mod_current_option_value("intensity", value, sizeof value) ? value : nullptr);
    psx_mod_counter_add("morvane.light.activated", 1);
}

void morvane_light_reset(void)
{
    s_light = 0;
    if (s_light_set_shader)
        gl_renderer_set_post_shader("");
    s_light_set_shader = 0;
}

int qz_light_option(const char* option_id, const char* value)
{
    if (!option_id || std::strcmp(option_id, "intensity") != 0)
        return 0;
    qz_light_amount(value);
    return 1;
}
