#version 330 core
// 2D sprites and shapes: pixel positions through the 2D transform.
//@stage vertex
//@input POSITION 0 float 2
//@input TEXCOORD 0 float 2
//@input COLOR 0 float 4
//@cbuffer vscbSprite 0 32
layout(location = 10) in vec2 POSITION0;
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 8) in vec4 COLOR0;
layout(std140) uniform vscbSprite {
    vec4 g_transform[2];
};
out vec2 v_TEXCOORD0;
out vec4 v_COLOR0;
void main() {
    vec4 t0 = g_transform[0];
    vec4 t1 = g_transform[1];
    gl_Position = vec4(t0.x * POSITION0.x + t1.x * POSITION0.y + t0.z,
                       t0.y * POSITION0.x + t1.y * POSITION0.y + t0.w,
                       t1.z, t1.w);
    v_TEXCOORD0 = TEXCOORD0;
    v_COLOR0 = COLOR0;
}
