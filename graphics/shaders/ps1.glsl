#version 330 core
// 2D shapes into the stencil only: no colour output.
//@stage pixel
//@outputs 0
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
void main() {}
