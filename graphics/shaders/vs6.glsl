#version 330 core
// Forward renderer, lines: world positions and their colour.
//@stage vertex
//@input POSITION 0 float 3
//@input COLOR 0 float 4
//@cbuffer vscbMesh0 0 272
layout(location = 10) in vec3 POSITION0;
layout(location = 8) in vec4 COLOR0;
struct Light {
    vec3 position;
    uint type;
    vec4 diffuseColor;
    vec4 attenuation;
};
layout(std140, row_major) uniform vscbMesh0 {
    mat4 g_viewProjectionMatrix;
    vec4 g_ambientColor;
    Light g_lights[4];
};
out vec4 v_TEXCOORD0;
void main() {
    gl_Position = vec4(POSITION0, 1.0) * g_viewProjectionMatrix;
    v_TEXCOORD0 = COLOR0;
}
