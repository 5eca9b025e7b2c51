#version 330 core
// Deferred light pass: full-screen triangle plus the world-space view ray of each corner.
//@stage vertex
//@input SV_VertexID 0 uint 1
//@cbuffer vscbLightAccumulation 0 80
layout(std140, row_major) uniform vscbLightAccumulation {
    mat4 g_viewMatrix;
    float g_tanHalfFOV;
    float g_viewAspect;
};
out vec2 v_TEXCOORD0;
out vec3 v_TEXCOORD1;
void main() {
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vec2 ndc = uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0);
    gl_Position = vec4(ndc, 0.0, 1.0);
    v_TEXCOORD0 = uv;
    // The view matrix's rotation inverted (transposed) takes the view-space ray to world space.
    v_TEXCOORD1 = mat3(g_viewMatrix) * vec3(ndc.x * g_tanHalfFOV * g_viewAspect, ndc.y * g_tanHalfFOV, 1.0);
}
