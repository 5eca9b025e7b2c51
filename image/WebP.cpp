// WebP through libwebp.

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstring>

#include "image/Codecs.hpp"
#include "image/LibraryCodecs.hpp"

namespace pex::webpIO {

namespace {

// Quality of the preset the configuration starts from.
constexpr float PresetQuality = 75.0f;

// Success only when the writer took every byte.
int WriteCallback(const uint8_t* data, size_t size, const WebPPicture* picture) {
    // Encode stores its writer in custom_ptr; returning 0 here makes WebPEncode stop and fail.
    auto* writer = static_cast<IWriter*>(picture->custom_ptr);
    return codecIO::WriteAll(*writer, data, size) ? 1 : 0;
}

// The method setting: 0 fastest, 1 the library's default, 2 and 3 the
// slowest method, 3 with extra entropy passes. Other values keep the default.
void ApplyMethod(WebPConfig& config, int32_t method) {
    switch (method) {
        case 0: config.method = 0; break;
        case 2: config.method = 6; break;
        case 3:
            config.method = 6;
            config.pass = 10;
            break;
        default: break;
    }
}

}  // namespace

// Reads everything left in the reader, and gives the empty image on any failure.
Image Decode(IReader& reader) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return {};
    // The pixel rows are copied raw into the image below, so the byte order must be R, G, B, A.
    config.output.colorspace = MODE_RGBA;
    config.options.use_threads = 1;

    Array<uint8_t> bytes;
    if (!codecIO::ReadRemaining(reader, bytes) || bytes.empty()) return {};
    // Parses only the headers, so the sides are known before any pixel memory is allocated.
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) return {};
    // Refused before decoding; the decoder's output is checked again below.
    if (!codecIO::UsableSides(config.input.width, config.input.height)) return {};
    if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
        WebPFreeDecBuffer(&config.output);
        return {};
    }
    const WebPDecBuffer& out = config.output;
    Image image;
    if (codecIO::UsableSides(out.width, out.height) && out.u.RGBA.rgba &&
        out.u.RGBA.stride >= out.width * 4) {
        image = Image(uint32_t(out.width), uint32_t(out.height));
        const size_t rowBytes = size_t(out.width) * 4;
        // Rows go one at a time because the stride may exceed the row: at width 3 a row is 12
        // bytes, and a stride of 16 leaves 4 to skip. An image that came out empty gets no copy.
        for (int y = 0; y < out.height && !image.isEmpty(); ++y)
            std::memcpy(image.data() + size_t(y) * out.width, out.u.RGBA.rgba + size_t(y) * out.u.RGBA.stride,
                        rowBytes);
    }
    WebPFreeDecBuffer(&config.output);
    return image;
}

bool Encode(const Image& image, IWriter& writer, float quality, int32_t method) {
    // NaN fails the first comparison and becomes 0; 120 becomes 100 and so selects lossless below.
    quality = quality >= 0.0f ? (quality <= 100.0f ? quality : 100.0f) : 0.0f;
    if (image.isEmpty() || !writer.isOpened()) return false;

    WebPPicture picture;
    WebPConfig config;
    if (!WebPPictureInit(&picture) || !WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, PresetQuality)) return false;
    picture.width = int(image.width());
    picture.height = int(image.height());
    picture.writer = WriteCallback;
    picture.custom_ptr = &writer;

    const auto* pixels = reinterpret_cast<const uint8_t*>(image.data());
    const int stride = int(image.width()) * 4;
    bool ok = false;
    // The clamp makes this exact comparison dependable: 99.9 is still lossy. The method is ignored
    // here. use_argb must be set before the import, which picks the ARGB or YUV planes by it.
    if (quality == 100.0f) {
        // Lossless; the preset's quality stays and sets the compression effort.
        picture.use_argb = 1;
        config.lossless = 1;
        config.thread_level = 1;
        ok = WebPPictureImportRGBA(&picture, pixels, stride) && WebPValidateConfig(&config) &&
             WebPEncode(&config, &picture);
    } else if (WebPPictureImportRGBA(&picture, pixels, stride) &&
               WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality)) {
        // The preset call rewrites the whole configuration, so threading and method must be set
        // after it.
        config.thread_level = 1;
        ApplyMethod(config, method);
        ok = WebPValidateConfig(&config) && WebPEncode(&config, &picture);
    }
    // The import allocates the picture's planes, so they are released whether or not encoding
    // succeeded.
    WebPPictureFree(&picture);
    return ok;
}

}  // namespace pex::webpIO
