// Composes the 3D scene into the 2D scene with a screen-space edge filter
// (pixel shaders 23-25, one a quality level). Edges are found on the luma of
// the colour (its square root, close to how bright it looks). At an edge the
// filter walks along it both ways, up to kSearch steps of the sizes in
// kStepSize, to find where it ends; the pixel then takes the colour at the
// point on the edge's normal that the distances to those ends say it covers,
// so stair steps become ramps. With kSubpixel above 0 the neighbourhood's
// average also softens single-pixel detail. Flat areas are left as they are.
// The result is encoded with pow(1 / 2.2), alpha 1.
//
// Defined by the including shader: kSearch (int), kStepSize (float[kSearch]),
// kSubpixel (0 to 1).
in vec2 v_TEXCOORD0;
in vec4 v_COLOR0;
uniform sampler2D texture0;
layout(std140) uniform cbScreenInfo {
    vec4 screenSizeInv;
};
layout(location = 0) out vec4 SV_Target0;

const float kEdgeThreshold = 0.125;
const float kEdgeThresholdMin = 0.0312;

vec3 tap(vec2 uv) { return texture(texture0, uv).rgb; }
float lumaOf(vec3 c) { return sqrt(max(dot(c, vec3(0.299, 0.587, 0.114)), 0.0)); }
float lumaAt(vec2 uv) { return lumaOf(tap(uv)); }

vec3 filtered(vec2 uv, vec2 inv, vec3 centre) {
    float lM = lumaOf(centre);
    float lN = lumaAt(uv + vec2(0.0, -inv.y));
    float lS = lumaAt(uv + vec2(0.0, inv.y));
    float lW = lumaAt(uv + vec2(-inv.x, 0.0));
    float lE = lumaAt(uv + vec2(inv.x, 0.0));
    float lMin = min(lM, min(min(lN, lS), min(lW, lE)));
    float lMax = max(lM, max(max(lN, lS), max(lW, lE)));
    float range = lMax - lMin;
    if (range < max(kEdgeThresholdMin, lMax * kEdgeThreshold)) return centre;

    float lNW = lumaAt(uv + vec2(-inv.x, -inv.y));
    float lNE = lumaAt(uv + vec2(inv.x, -inv.y));
    float lSW = lumaAt(uv + vec2(-inv.x, inv.y));
    float lSE = lumaAt(uv + vec2(inv.x, inv.y));

    // Which way the edge runs: a horizontal edge changes most from row to row.
    float horizontal = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    float vertical = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    bool isHorizontal = horizontal >= vertical;

    // The side of the pixel the edge lies on: the steeper neighbour across it.
    float across = isHorizontal ? inv.y : inv.x;
    float l1 = isHorizontal ? lN : lW;
    float l2 = isHorizontal ? lS : lE;
    float g1 = abs(l1 - lM);
    float g2 = abs(l2 - lM);
    float gradient = 0.25 * max(g1, g2);
    float localAverage;
    if (g1 >= g2) {
        across = -across;
        localAverage = 0.5 * (l1 + lM);
    } else {
        localAverage = 0.5 * (l2 + lM);
    }

    // Walk along the edge, half a pixel across it, both ways.
    vec2 onEdge = uv + (isHorizontal ? vec2(0.0, 0.5 * across) : vec2(0.5 * across, 0.0));
    vec2 along = isHorizontal ? vec2(inv.x, 0.0) : vec2(0.0, inv.y);
    vec2 uv1 = onEdge - along;
    vec2 uv2 = onEdge + along;
    float end1 = lumaAt(uv1) - localAverage;
    float end2 = lumaAt(uv2) - localAverage;
    bool reached1 = abs(end1) >= gradient;
    bool reached2 = abs(end2) >= gradient;
    for (int i = 0; i < kSearch && !(reached1 && reached2); ++i) {
        if (!reached1) {
            uv1 -= along * kStepSize[i];
            end1 = lumaAt(uv1) - localAverage;
            reached1 = abs(end1) >= gradient;
        }
        if (!reached2) {
            uv2 += along * kStepSize[i];
            end2 = lumaAt(uv2) - localAverage;
            reached2 = abs(end2) >= gradient;
        }
    }
    float d1 = isHorizontal ? uv.x - uv1.x : uv.y - uv1.y;
    float d2 = isHorizontal ? uv2.x - uv.x : uv2.y - uv.y;
    bool nearer1 = d1 < d2;
    float nearest = min(d1, d2);
    float span = d1 + d2;
    // Only the end where the luma moves the centre's way is a real end.
    bool centreSmaller = lM < localAverage;
    bool rightWay = ((nearer1 ? end1 : end2) < 0.0) != centreSmaller;
    float offset = rightWay ? 0.5 - nearest / span : 0.0;

    if (kSubpixel > 0.0) {
        float average = (2.0 * (lN + lS + lW + lE) + lNW + lNE + lSW + lSE) / 12.0;
        float s = clamp(abs(average - lM) / range, 0.0, 1.0);
        s = (-2.0 * s + 3.0) * s * s;
        offset = max(offset, s * s * kSubpixel);
    }
    vec2 shifted = uv + (isHorizontal ? vec2(0.0, offset * across) : vec2(offset * across, 0.0));
    return tap(shifted);
}

void main() {
    vec3 centre = tap(v_TEXCOORD0);
    vec3 result = filtered(v_TEXCOORD0, screenSizeInv.xy, centre);
    SV_Target0 = vec4(pow(max(result, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
}
