#version 330 core
// Compose the 3D scene into the 2D scene with the screen-space edge filter at
// quality level 1: a short walk along an edge (3 steps, about 8 pixels
// each way).
//@stage pixel
//@texture texture0 0 0 2d
//@cbuffer cbScreenInfo 0 16
//@outputs 1
const int kSearch = 3;
const float kStepSize[kSearch] = float[3](1.0, 2.0, 4.0);
const float kSubpixel = 0.0;
//@include edge_filter.glsl
