#version 330 core
// 2D shapes: the vertex colour.
//@stage pixel
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = v_COLOR0; }
