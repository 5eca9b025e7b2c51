#version 330 core
// Forward renderer, lines: the line colour.
//@stage pixel
//@outputs 1
in vec4 v_TEXCOORD0;
layout(location = 0) out vec4 SV_Target0;
void main() { SV_Target0 = v_TEXCOORD0; }
