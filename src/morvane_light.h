#pragma once
// The lighting feature: the post shader chain shipped in the feature's
// "shaders" resource, set lazily on the OpenGL renderer and re-checked
// while it does not load, and its live "intensity" option as the chain's
// "u_amount" uniform. Guest thread only.

// The chain file, "<resource folder>/lighting.pfx"; empty without resource.
extern char s_light_path[1024];
extern int s_light_set_shader;   // this feature set the post shader
extern unsigned s_light_tries;   // attempts made to set it
extern unsigned s_light_check;   // upkeep entries counted

// "u_amount" = the leading decimal integer of value / 100; 1.0 when value
// is null or empty.
void qz_light_amount(const char* value);
