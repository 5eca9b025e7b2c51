// Composes the 3D scene into the 2D scene with a screen-space edge filter
// (pixel shaders 23-25, one a quality level). The scene's alpha holds its
// luma. Along an edge the filter blends samples on a line across it, up to
// kSpan pixels long, with kReduceMul the share of the local luma that damps
// the step; both are defined by the including shader. Flat areas are left as
// they are. The result is encoded with pow(1 / 2.2), alpha 1.
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(std140) uniform cbScreenInfo {
    vec4 screenSizeInv;
};
layout(location = 0) out vec4 SV_Target0;
const float kReduceMin = 1.0 / 128.0;
vec4 tap(vec2 uv) { return texture(texture0, uv); }
void main() {
    vec2 inv = screenSizeInv.xy;
    vec2 uv = v_TEXCOORD0;
    vec4 centre = tap(uv);
    float lNW = tap(uv + vec2(-1.0, -1.0) * inv).a;
    float lNE = tap(uv + vec2(1.0, -1.0) * inv).a;
    float lSW = tap(uv + vec2(-1.0, 1.0) * inv).a;
    float lSE = tap(uv + vec2(1.0, 1.0) * inv).a;
    float lM = centre.a;
    float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
    float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
    vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));
    vec3 result = centre.rgb;
    if (dot(dir, dir) > 0.0) {
        float reduce = max((lNW + lNE + lSW + lSE) * 0.25 * kReduceMul, kReduceMin);
        float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
        dir = clamp(dir * scale, vec2(-kSpan), vec2(kSpan)) * inv;
        vec4 a = 0.5 * (tap(uv + dir * (1.0 / 3.0 - 0.5)) + tap(uv + dir * (2.0 / 3.0 - 0.5)));
        vec4 b = a * 0.5 + 0.25 * (tap(uv + dir * -0.5) + tap(uv + dir * 0.5));
        result = (b.a < lMin || b.a > lMax) ? a.rgb : b.rgb;
    }
    SV_Target0 = vec4(pow(max(result, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
}
