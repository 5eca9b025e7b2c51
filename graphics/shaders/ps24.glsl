#version 330 core
// Compose the 3D scene into the 2D scene with the screen-space edge filter at
// quality level 2: a longer walk along an edge (6 steps, about 20 pixels
// each way) and some softening of single-pixel detail.
//@stage pixel
//@texture texture0 0 0 2d
//@cbuffer cbScreenInfo 0 16
//@outputs 1
const int kSearch = 6;
const float kStepSize[kSearch] = float[6](1.0, 1.5, 2.0, 2.0, 4.0, 8.0);
const float kSubpixel = 0.25;
//@include edge_filter.glsl
