#version 330 core
// Resolve to the 3D scene, one sample: the sampled texel.
//@stage pixel
//@texture texture0 0 0 2d
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = texture(texture0, v_TEXCOORD0); }
