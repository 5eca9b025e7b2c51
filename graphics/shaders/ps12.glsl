#version 330 core
// Deferred geometry pass, textured: albedo (alpha 1 marks geometry),
// distance to the eye, world normal.
//@stage pixel
//@texture texture0 0 0 2d
//@cbuffer pscbMesh0 0 16
//@outputs 7
in vec3 v_TEXCOORD0;
in vec3 v_TEXCOORD1;
in vec4 v_TEXCOORD2;
in vec2 v_TEXCOORD3;
uniform sampler2D texture0;
layout(std140) uniform pscbMesh0 {
    vec4 cameraPosition;
};
layout(location = 0) out vec4 SV_Target0;
layout(location = 1) out float SV_Target1;
layout(location = 2) out vec4 SV_Target2;
void main() {
    SV_Target0 = vec4(v_TEXCOORD2.rgb * texture(texture0, v_TEXCOORD3).rgb, 1.0);
    SV_Target1 = length(v_TEXCOORD0 - cameraPosition.xyz);
    SV_Target2 = vec4(normalize(v_TEXCOORD1), 1.0);
}
