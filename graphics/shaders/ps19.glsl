#version 330 core
// Forward renderer: colour with distance fog.
// Fog amount by type, with d the distance from the eye and p = fog parameters:
//   0 none; 1 linear: clamp((d - p.x) / (p.y - p.x)); 2 exponential: 1 - e^(-p.x d);
//   3 squared exponential: 1 - e^(-(p.x d)^2); 4 height fog: exponential fog whose
//   density p.x falls off by e^(-p.z h) with the height h of the point above p.y.
//@stage pixel
//@cbuffer pscbMesh0 0 48
//@outputs 1
in vec3 v_TEXCOORD0;
in vec4 v_TEXCOORD1;
in vec2 v_TEXCOORD2;
layout(std140) uniform pscbMesh0 {
    vec3 g_cameraPosition;
    uint g_fogType;
    vec4 g_fogParam;
    vec4 g_fogColor;
};
layout(location = 0) out vec4 SV_Target0;
//@include fog.glsl
void main() {
    vec4 c = v_TEXCOORD1;
    float f = fogAmount(g_fogType, g_fogParam, length(v_TEXCOORD0 - g_cameraPosition), v_TEXCOORD0);
    SV_Target0 = vec4(mix(c.rgb, g_fogColor.rgb, f), c.a);
}
