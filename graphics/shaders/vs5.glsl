#version 330 core
// Forward renderer, unlit (billboards): instance colour as it is.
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
    v_TEXCOORD0 = wp.xyz;
    v_TEXCOORD1 = COLOR0;
    v_TEXCOORD2 = TEXCOORD0;
}
