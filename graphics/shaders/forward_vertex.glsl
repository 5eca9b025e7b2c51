// What the forward renderer's mesh vertex shaders (4 and 5) take and give:
// per-vertex position, normal and texture coordinate, per-instance world
// matrix rows and colour; out the world position, the colour and the texture
// coordinate.
layout(location = 10) in vec3 POSITION0;
layout(location = 11) in vec3 NORMAL0;
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 12) in vec4 MATRIX0;
layout(location = 13) in vec4 MATRIX1;
layout(location = 14) in vec4 MATRIX2;
layout(location = 15) in vec4 MATRIX3;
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
out vec3 v_TEXCOORD0;
out vec4 v_TEXCOORD1;
out vec2 v_TEXCOORD2;
// The vertex in world space, from the instance's world matrix rows; row
// vectors: wp = (pos, 1) * World.
vec4 worldPosition() {
    return POSITION0.x * MATRIX0 + POSITION0.y * MATRIX1 + POSITION0.z * MATRIX2 + MATRIX3;
}
