#version 330 core
// Full-screen triangle from the vertex id; uv (0, 0) is the target's top-left corner.
//@stage vertex
//@input SV_VertexID 0 uint 1
out vec2 v_TEXCOORD0;
out vec4 v_COLOR0;
void main() {
    vec2 uv = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(uv * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0);
    v_TEXCOORD0 = uv;
    v_COLOR0 = vec4(1.0);
}
