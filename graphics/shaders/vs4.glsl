#version 330 core
// Forward renderer, lit meshes: per-vertex light from the ambient colour and four lights.
// The light records are those of the forward renderer: type word 0 for a
// directional light (all zero when off), non-zero for a point light.
//@stage vertex
//@input POSITION 0 float 3
//@input NORMAL 0 float 3
//@input TEXCOORD 0 float 2
//@input MATRIX 0 float 4
//@input MATRIX 1 float 4
//@input MATRIX 2 float 4
//@input MATRIX 3 float 4
//@input COLOR 0 float 4
//@cbuffer vscbMesh0 0 272
//@include forward_vertex.glsl
void main() {
    vec4 wp = worldPosition();
    gl_Position = wp * g_viewProjectionMatrix;
    vec3 n = NORMAL0.x * MATRIX0.xyz + NORMAL0.y * MATRIX1.xyz + NORMAL0.z * MATRIX2.xyz;
    float len = length(n);
    n = len > 0.0 ? n / len : vec3(0.0);
    vec3 light = g_ambientColor.rgb;
    for (int i = 0; i < 4; ++i) {
        Light l = g_lights[i];
        if (l.type == 0u) {
            // Directional: the record carries the direction towards the light
            // as the application gave it; normalised here, and a zero
            // direction (which includes a light that is off) adds nothing.
            float dl = length(l.position);
            if (dl == 0.0) continue;
            light += max(dot(n, l.position / dl), 0.0) * l.diffuseColor.rgb;
        } else {
            vec3 d = l.position - wp.xyz;
            float r = length(d);
            if (r <= 0.0) continue;
            vec3 a = l.attenuation.xyz;
            light += max(dot(n, d / r), 0.0) * l.diffuseColor.rgb / max(a.x + a.y * r + a.z * r * r, 1e-4);
        }
    }
    v_TEXCOORD0 = wp.xyz;
    v_TEXCOORD1 = vec4(COLOR0.rgb * light, COLOR0.a);
    v_TEXCOORD2 = TEXCOORD0;
}
