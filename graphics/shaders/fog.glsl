// Fog amount by type, with d the distance from the eye and p = fog parameters:
//   0 none; 1 linear: clamp((d - p.x) / (p.y - p.x)); 2 exponential: 1 - e^(-p.x d);
//   3 squared exponential: 1 - e^(-(p.x d)^2); 4 height fog: exponential fog whose
//   density p.x falls off by e^(-p.z h) with the height h of the point above p.y.
float fogAmount(uint type, vec4 p, float d, vec3 point) {
    if (type == 1u) return clamp((d - p.x) / max(p.y - p.x, 1e-6), 0.0, 1.0);
    if (type == 2u) return 1.0 - exp(-p.x * d);
    if (type == 3u) { float k = p.x * d; return 1.0 - exp(-k * k); }
    if (type == 4u) return clamp(1.0 - exp(-p.x * d * exp(-p.z * max(point.y - p.y, 0.0))), 0.0, 1.0);
    return 0.0;
}
