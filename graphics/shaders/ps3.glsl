#version 330 core
// 2D textured into the stencil only: pixels whose alpha is below half of one
// 8-bit step (0.5 / 255) are discarded, so only covered pixels reach the stencil.
//@stage pixel
//@texture texture0 0 0 2d
//@outputs 0
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
void main() {
    if (texture(texture0, v_TEXCOORD0).a * v_COLOR0.a < 0.5 / 255.0) discard;
}
