#version 330 core
// Deferred light accumulation, fog type 0: light colour in rgb, fog amount in alpha.
//@stage pixel
//@texture textureDepth 0 0 2d
//@texture textureNormal 1 0 2d
//@cbuffer pscbLightAccumulation 0 6208
//@outputs 1
const uint kFogType = 0u;
//@include deferred_light.glsl
