#version 330 core
// Compose the 3D scene into the 2D scene with the screen-space edge filter at
// quality level 1: samples on a line of up to 4 pixels across an edge.
//@stage pixel
//@texture texture0 0 0 2d
//@cbuffer cbScreenInfo 0 16
//@outputs 1
const float kSpan = 4.0;
const float kReduceMul = 1.0 / 4.0;
//@include edge_filter.glsl
