// JPEG 2000 (JP2 files) through OpenJPEG, from and to memory streams of our own.

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "image/Codecs.hpp"
#include "image/LibraryCodecs.hpp"

namespace pex::jp2IO {

namespace {

// ---- streams -------------------------------------------------------------

struct InputBuffer {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
};

OPJ_SIZE_T ReadInput(void* dst, OPJ_SIZE_T count, void* user) {
    auto* in = static_cast<InputBuffer*>(user);
    if (in->pos >= in->size) return OPJ_SIZE_T(-1);
    const uint64_t n = std::min<uint64_t>(count, in->size - in->pos);
    std::memcpy(dst, in->data + in->pos, size_t(n));
    in->pos += n;
    return OPJ_SIZE_T(n);
}

OPJ_OFF_T SkipInput(OPJ_OFF_T count, void* user) {
    auto* in = static_cast<InputBuffer*>(user);
    const int64_t pos = int64_t(in->pos);
    const int64_t size = int64_t(in->size);
    const int64_t target = count >= 0 ? (count > size - pos ? size : pos + count) : (count < -pos ? 0 : pos + count);
    if (target == pos && count != 0) return -1;
    in->pos = uint64_t(target);
    return target - pos;
}

OPJ_BOOL SeekInput(OPJ_OFF_T pos, void* user) {
    auto* in = static_cast<InputBuffer*>(user);
    if (pos < 0 || uint64_t(pos) > in->size) return OPJ_FALSE;
    in->pos = uint64_t(pos);
    return OPJ_TRUE;
}

struct OutputBuffer {
    Array<uint8_t> bytes;
    uint64_t pos = 0;
    uint64_t end = 0;  // the highest offset written
};

OPJ_SIZE_T WriteOutput(void* src, OPJ_SIZE_T count, void* user) {
    auto* out = static_cast<OutputBuffer*>(user);
    const uint64_t last = out->pos + count;
    if (last < out->pos) return OPJ_SIZE_T(-1);
    try {
        if (last > out->bytes.size()) out->bytes.resize(size_t(std::max<uint64_t>(last, out->bytes.size() * 2)));
    } catch (const std::bad_alloc&) {
        return OPJ_SIZE_T(-1);
    }
    std::memcpy(out->bytes.data() + out->pos, src, count);
    out->pos = last;
    out->end = std::max(out->end, last);
    return count;
}

OPJ_OFF_T SkipOutput(OPJ_OFF_T count, void* user) {
    auto* out = static_cast<OutputBuffer*>(user);
    if (count < 0 && uint64_t(-count) > out->pos) return -1;
    out->pos = uint64_t(int64_t(out->pos) + count);
    return count;
}

OPJ_BOOL SeekOutput(OPJ_OFF_T pos, void* user) {
    if (pos < 0) return OPJ_FALSE;
    static_cast<OutputBuffer*>(user)->pos = uint64_t(pos);
    return OPJ_TRUE;
}

// ---- decoding ------------------------------------------------------------

// Component data must not outgrow what an image of the largest size holds:
// a file may declare thousands of components, each as large as the image.
constexpr uint64_t MaxDecodedSamples = uint64_t(MaxImageSide) * MaxImageSide * 4;

// The components that make R, G and B: 0, 1 and 2, or component 0 three times
// for a greyscale image (a second component of a grey image, its alpha, is
// not read, like a fourth one of a colour image).
uint32_t ColorComponents(const opj_image_t& image) { return image.numcomps >= 3 ? 3 : 1; }

// Checked after the header and again after decoding (a palette turns one
// index component into three): sizes within the image limit, full-resolution
// components of a precision OpenJPEG decodes, and a bounded total.
bool Acceptable(const opj_image_t& image, bool decoded) {
    if (image.numcomps == 0 || !image.comps) return false;
    if (image.x0 >= image.x1 || image.y0 >= image.y1 || !codecIO::UsableSides(image.x1, image.y1)) return false;
    uint64_t samples = 0;
    for (uint32_t c = 0; c < image.numcomps; ++c) samples += uint64_t(image.comps[c].w) * image.comps[c].h;
    if (samples > MaxDecodedSamples) return false;
    for (uint32_t c = 0; c < ColorComponents(image); ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec < 1 || comp.prec > 31) return false;
        if (decoded && !comp.data) return false;
    }
    return true;
}

// How one component's samples become bytes. Deeper samples keep their top 8
// bits, rounded by the highest bit shifted out (a full-scale sample stays
// 255); samples of 8 bits or fewer are stored as they are. Signed samples are
// moved up by half their range first.
struct SampleFormat {
    int64_t offset = 0;
    uint32_t shift = 0;

    explicit SampleFormat(const opj_image_comp_t& comp)
        : offset(comp.sgnd ? int64_t(1) << (comp.prec - 1) : 0), shift(comp.prec > 8 ? comp.prec - 8 : 0) {}

    uint8_t operator()(int32_t value) const {
        int64_t v = int64_t(value) + offset;
        if (shift > 0) v = (v >> shift) + ((v >> (shift - 1)) & 1);
        return uint8_t(std::clamp<int64_t>(v, 0, 255));
    }
};

Image ToImage(const opj_image_t& decoded) {
    Image image(decoded.x1, decoded.y1);
    if (image.isEmpty()) return {};
    const uint32_t channels = ColorComponents(decoded);
    const opj_image_comp_t* comps[3];
    for (uint32_t channel = 0; channel < 3; ++channel) comps[channel] = &decoded.comps[channels == 3 ? channel : 0];

    // Nearly every file: all three components cover the whole image from its
    // corner, so each pixel is made in one go.
    const bool whole = std::all_of(comps, comps + 3, [&](const opj_image_comp_t* c) {
        return c->x0 == 0 && c->y0 == 0 && c->w >= image.width() && c->h >= image.height();
    });
    if (whole) {
        const SampleFormat r(*comps[0]), g(*comps[1]), b(*comps[2]);
        for (uint32_t y = 0; y < image.height(); ++y) {
            const OPJ_INT32 *rs = comps[0]->data + size_t(y) * comps[0]->w,
                            *gs = comps[1]->data + size_t(y) * comps[1]->w,
                            *bs = comps[2]->data + size_t(y) * comps[2]->w;
            Color* dst = image.data() + size_t(y) * image.width();
            for (uint32_t x = 0; x < image.width(); ++x) dst[x] = Color(r(rs[x]), g(gs[x]), b(bs[x]), 255);
        }
        return image;
    }

    for (Color& c : image.pixels()) c.a = 255;
    uint8_t Color::*const members[3] = {&Color::r, &Color::g, &Color::b};
    for (uint32_t channel = 0; channel < 3; ++channel) {
        uint8_t Color::*const member = members[channel];
        const opj_image_comp_t& comp = *comps[channel];
        const SampleFormat format(comp);
        // A component covers the image from its own offset; samples falling
        // outside the image are dropped.
        const uint64_t left = comp.x0, top = comp.y0;
        if (left >= image.width() || top >= image.height()) continue;
        const uint64_t columns = std::min<uint64_t>(comp.w, image.width() - left);
        const uint64_t rows = std::min<uint64_t>(comp.h, image.height() - top);
        for (uint64_t y = 0; y < rows; ++y) {
            const OPJ_INT32* src = comp.data + y * comp.w;
            Color* dst = image.data() + (top + y) * image.width() + left;
            for (uint64_t x = 0; x < columns; ++x) dst[x].*member = format(src[x]);
        }
    }
    return image;
}

// ---- encoding ------------------------------------------------------------

// Four unsigned 8-bit components (R, G, B, alpha) at full resolution, sRGB.
// An empty image gives no OpenJPEG image.
opj_image_t* CreateOpjImage(const Image& image) {
    if (image.isEmpty()) return nullptr;
    opj_image_cmptparm_t params[4];
    std::memset(params, 0, sizeof(params));
    for (opj_image_cmptparm_t& p : params) {
        p.dx = 1;
        p.dy = 1;
        p.w = image.width();
        p.h = image.height();
        p.x0 = 0;
        p.y0 = 0;
        p.prec = 8;
        p.sgnd = 0;
    }
    opj_image_t* result = opj_image_create(4, params, OPJ_CLRSPC_SRGB);
    if (!result) return nullptr;
    result->x0 = 0;
    result->y0 = 0;
    result->x1 = image.width();
    result->y1 = image.height();
    result->comps[3].alpha = 1;
    const size_t count = image.pixels().size();
    const Color* src = image.data();
    for (size_t i = 0; i < count; ++i) {
        result->comps[0].data[i] = src[i].r;
        result->comps[1].data[i] = src[i].g;
        result->comps[2].data[i] = src[i].b;
        result->comps[3].data[i] = src[i].a;
    }
    return result;
}

}  // namespace

Image Decode(IReader& reader) {
    Array<uint8_t> bytes;
    codecIO::ReadRemaining(reader, bytes);
    if (bytes.empty()) return {};

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    if (!codec) return {};
    InputBuffer input{bytes.data(), bytes.size(), 0};
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_image_t* decoded = nullptr;
    Image image;
    if (stream && opj_setup_decoder(codec, &parameters)) {
        opj_stream_set_read_function(stream, ReadInput);
        opj_stream_set_skip_function(stream, SkipInput);
        opj_stream_set_seek_function(stream, SeekInput);
        opj_stream_set_user_data(stream, &input, nullptr);
        opj_stream_set_user_data_length(stream, input.size);
        // The size is checked before anything is decoded.
        if (opj_read_header(stream, codec, &decoded) && decoded && Acceptable(*decoded, false) &&
            opj_decode(codec, stream, decoded) && opj_end_decompress(codec, stream) && Acceptable(*decoded, true))
            image = ToImage(*decoded);
    }
    if (stream) opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (decoded) opj_image_destroy(decoded);  // frees an attached ICC profile too
    return image;
}

bool Encode(const Image& image, IWriter& writer, double rate) {
    rate = rate >= 0.0 ? std::min(rate, 1000.0) : 0.0;
    if (image.isEmpty() || !writer.isOpened()) return false;

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = float(rate);
    parameters.tcp_mct = 1;
    // OpenJPEG 2 refuses more resolution levels than the smaller side can
    // halve into (the default 6 needs 32 pixels); small images get fewer.
    while (parameters.numresolution > 1 &&
           (1u << (parameters.numresolution - 1)) > std::min(image.width(), image.height()))
        --parameters.numresolution;

    opj_image_t* source = CreateOpjImage(image);
    if (!source) return false;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = codec ? opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE) : nullptr;
    OutputBuffer output;
    bool ok = false;
    if (stream && opj_setup_encoder(codec, &parameters, source)) {
        opj_stream_set_write_function(stream, WriteOutput);
        opj_stream_set_skip_function(stream, SkipOutput);
        opj_stream_set_seek_function(stream, SeekOutput);
        opj_stream_set_user_data(stream, &output, nullptr);
        ok = opj_start_compress(codec, source, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    }
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(source);
    if (!ok || output.end == 0 || output.end > UINT32_MAX) return false;
    return writer.write(output.bytes.data(), uint32_t(output.end)) == uint32_t(output.end);
}

}  // namespace pex::jp2IO
