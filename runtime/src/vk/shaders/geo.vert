#version 450
// Untextured primitives: native VRAM pixel positions to clip space.
layout(push_constant) uniform GeoPush { float shift; float xoff; float xhalf; } pc;
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_col;
layout(location = 0) noperspective out vec4 v_col;
void main()
{
    gl_Position = vec4((in_pos.x + pc.shift + pc.xoff) / pc.xhalf - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
    v_col = in_col;
}
