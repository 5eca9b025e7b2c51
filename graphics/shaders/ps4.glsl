#version 330 core
// 2D glyphs: vertex colour with the glyph's coverage (A8 atlases read it from alpha).
//@stage pixel
//@texture texture0 0 0 2d
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = vec4(v_COLOR0.rgb, v_COLOR0.a * texture(texture0, v_TEXCOORD0).a); }
