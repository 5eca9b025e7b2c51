#version 330 core
// Deferred light accumulation, fog type 2: light colour in rgb, fog amount in alpha.
// Fog amount by type, with d the distance from the eye and p = fog parameters:
//   0 none; 1 linear: clamp((d - p.x) / (p.y - p.x)); 2 exponential: 1 - e^(-p.x d);
//   3 squared exponential: 1 - e^(-(p.x d)^2); 4 height fog: exponential fog whose
//   density p.x falls off by e^(-p.z h) with the height h of the point above p.y.
//@stage pixel
//@texture textureDepth 0 0 2d
//@texture textureNormal 1 0 2d
//@cbuffer pscbLightAccumulation 0 6208
//@outputs 1
in vec2 v_TEXCOORD0;
in vec3 v_TEXCOORD1;
uniform sampler2D textureDepth;
uniform sampler2D textureNormal;
struct Light {
    vec4 position;
    vec4 diffuseColor;
    vec4 attenuation;
};
layout(std140) uniform pscbLightAccumulation {
    Light g_lights[128];
    vec4 g_ambientColor;
    vec3 g_cameraPosition;
    uint g_numberOfDirectionalLights;
    uint g_numberOfLights;
    vec4 g_fogParam;
};
layout(location = 0) out vec4 SV_Target0;
float fogAmount(uint type, vec4 p, float d, vec3 point) {
    if (type == 1u) return clamp((d - p.x) / max(p.y - p.x, 1e-6), 0.0, 1.0);
    if (type == 2u) return 1.0 - exp(-p.x * d);
    if (type == 3u) { float k = p.x * d; return 1.0 - exp(-k * k); }
    if (type == 4u) return clamp(1.0 - exp(-p.x * d * exp(-p.z * max(point.y - p.y, 0.0))), 0.0, 1.0);
    return 0.0;
}
void main() {
    float d = texture(textureDepth, v_TEXCOORD0).r;
    if (d == 0.0) {
        SV_Target0 = vec4(0.0);
        return;
    }
    vec3 p = g_cameraPosition + normalize(v_TEXCOORD1) * d;
    vec3 n = texture(textureNormal, v_TEXCOORD0).xyz;
    vec3 rgb = g_ambientColor.rgb;
    uint count = min(g_numberOfLights, 128u);
    uint directional = min(g_numberOfDirectionalLights, count);
    for (uint i = 0u; i < directional; ++i)
        rgb += max(dot(n, normalize(g_lights[i].position.xyz)), 0.0) * g_lights[i].diffuseColor.rgb;
    for (uint i = directional; i < count; ++i) {
        vec3 l = g_lights[i].position.xyz - p;
        float r = length(l);
        if (r <= 0.0) continue;
        vec3 a = g_lights[i].attenuation.xyz;
        rgb += max(dot(n, l / r), 0.0) * g_lights[i].diffuseColor.rgb / max(a.x + a.y * r + a.z * r * r, 1e-4);
    }
    SV_Target0 = vec4(rgb, fogAmount(2u, g_fogParam, d, p));
}
