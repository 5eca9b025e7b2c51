#version 330 core
// Deferred finalize: albedo times light, fog mixed in; alpha carries the luma.
// Pixels without geometry keep the cleared background.
//@stage pixel
//@texture textureAlbedo 0 0 2d
//@texture textureLightAccumulation 1 1 2d
//@cbuffer pscbFinalize 0 16
//@outputs 1
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D textureAlbedo;
uniform sampler2D textureLightAccumulation;
layout(std140) uniform pscbFinalize {
    vec4 fogColor;
};
layout(location = 0) out vec4 SV_Target0;
void main() {
    vec4 albedo = texture(textureAlbedo, v_TEXCOORD0);
    if (albedo.a == 0.0) discard;
    vec4 light = texture(textureLightAccumulation, v_TEXCOORD0);
    vec3 c = mix(albedo.rgb * light.rgb, fogColor.rgb, light.a);
    SV_Target0 = vec4(c, sqrt(max(dot(c, vec3(0.299, 0.587, 0.114)), 0.0)));
}
