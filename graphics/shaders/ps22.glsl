#version 330 core
// Compose the 3D scene into the 2D scene without edge filtering. The 3D scene
// is sRGB, so sampling gives linear colour; it is encoded with pow(1 / 2.2),
// the inverse of the engine's own pow(2.2) linearisation. Alpha is 1 so that
// captures stay opaque.
//@stage pixel
//@texture texture0 0 0 2d
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(location = 0) out vec4 SV_Target0;
void main() {
    vec3 c = texture(texture0, v_TEXCOORD0).rgb;
    SV_Target0 = vec4(pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
}
