#pragma once
// The ids of the log lines written only once per run (Logger::WriteOnce).
// One set of ids serves the whole program, so every such line has its own id
// here; add new ones at the end of their group and never reuse a value.

#include <cstdint>

namespace pex {

enum OnceId : int32_t {
    // Window.
    kOnceWindowMaximize = 0x1708,

    // Shaders: a shader object that could not be made.
    kOnceVertexShaderObject = 0x2101,
    kOncePixelShaderObject = 0x2102,

    // Images: the OpenCV module could not be loaded.
    kOnceOpenCVModule = 0x2201,

    // 2D shapes: bad indices or colours.
    kOnceBadPolygonIndex = 0x2301,
    kOnceShortColorArray = 0x2302,
    kOnceBadVertexListIndex = 0x2303,

    // Assets: unknown groups and names.
    kOnceAssetGetGroup = 0x3100,
    kOnceAssetGetName,
    kOnceAssetPreloadGroup,
    kOnceAssetPreloadName,
    kOnceAssetPreloadByTagGroup,
    kOnceAssetPreloadGroupGroup,
    kOnceAssetReleaseGroup,
    kOnceAssetReleaseName,
    kOnceAssetReleaseByTagGroup,
    kOnceAssetReleaseGroupGroup,

    // Add-ons.
    kOnceAddonDuplicate = 0x3200,
    kOnceAddonInitFailed,
    kOnceAddonUpdateFailed,

    // Sound: the mixer reported a voice error.
    kOnceSoundVoiceError = 0x5100,
    // MIDI: no output device.
    kOnceMidiNoDevice = 0x5101,

    // 3D renderers: refused calls.
    kOnceDeferredInstanceLimit = 0x6100,
    kOnceDeferredConstant,
    kOnceDeferredCustomVS,
    kOnceDeferredCustomPS,
    kOnceForwardInstanceLimit = 0x6110,
    kOnceForwardConstant,
    kOnceForwardCustomVS,
    kOnceForwardCustomPS,
    kOnceForwardLineLimit,
};

}  // namespace pex
