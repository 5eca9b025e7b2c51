#version 330 core
// Deferred geometry pass: world position, world normal, instance colour, uv.
//@stage vertex
//@input POSITION 0 float 3
//@input NORMAL 0 float 3
//@input TEXCOORD 0 float 2
//@input MATRIX 0 float 4
//@input MATRIX 1 float 4
//@input MATRIX 2 float 4
//@input MATRIX 3 float 4
//@input COLOR 0 float 4
//@cbuffer vscbMesh0 0 64
layout(location = 10) in vec3 POSITION0;
layout(location = 11) in vec3 NORMAL0;
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 12) in vec4 MATRIX0;
layout(location = 13) in vec4 MATRIX1;
layout(location = 14) in vec4 MATRIX2;
layout(location = 15) in vec4 MATRIX3;
layout(location = 8) in vec4 COLOR0;
layout(std140, row_major) uniform vscbMesh0 {
    mat4 g_viewProjectionMatrix;
};
out vec3 v_TEXCOORD0;
out vec3 v_TEXCOORD1;
out vec4 v_TEXCOORD2;
out vec2 v_TEXCOORD3;
void main() {
    // World matrix rows per instance; row vectors: wp = (pos, 1) * World.
    vec4 wp = POSITION0.x * MATRIX0 + POSITION0.y * MATRIX1 + POSITION0.z * MATRIX2 + MATRIX3;
    gl_Position = wp * g_viewProjectionMatrix;
    v_TEXCOORD0 = wp.xyz;
    v_TEXCOORD1 = NORMAL0.x * MATRIX0.xyz + NORMAL0.y * MATRIX1.xyz + NORMAL0.z * MATRIX2.xyz;
    v_TEXCOORD2 = COLOR0;
    v_TEXCOORD3 = TEXCOORD0;
}
