#version 330 core
// Resolve to the back buffer, two samples: the mean of the pixel's 2 samples.
//@stage pixel
//@texture texture0 0 - 2dms
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2DMS texture0;
layout(location = 0) out vec4 SV_Target0;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < 2; ++i) sum += texelFetch(texture0, p, i);
    SV_Target0 = sum / 2.0;
}
