// Deferred light accumulation (pixel shaders 13-17): the ambient colour plus
// every light at the point the depth buffer gives, in rgb; the fog amount of
// fog type kFogType, which the including shader defines, in alpha.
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
    // 12 bytes the engine does not use: three scalars keep g_fogParam at 6192
    // (a vec3 would be aligned to 6192 and push it out).
    float g_unused0;
    float g_unused1;
    float g_unused2;
    vec4 g_fogParam;
};
layout(location = 0) out vec4 SV_Target0;
//@include fog.glsl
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
    SV_Target0 = vec4(rgb, fogAmount(kFogType, g_fogParam, d, p));
}
