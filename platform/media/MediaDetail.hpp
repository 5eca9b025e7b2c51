#pragma once
// Pieces shared by the media layer's own sources.

#include <memory>
#include <string>

#include "platform/media/Media.hpp"

namespace pex::platform::media::detail {

// Opens a regular file for reading as a byte stream (see Media.hpp).
HRESULT OpenFile(const std::string& path, std::shared_ptr<IByteStream>* stream);

// The FFmpeg encoder for a subtype; null when it is missing or switched off.
const char* EncoderName(AudioSubtype subtype);

}  // namespace pex::platform::media::detail

struct AVFormatContext;

namespace pex::platform::media::detail {

// A container opened from a file (see Media.hpp): FFmpeg reads it through the
// layer's own byte stream and may open nothing further. Closed when destroyed.
class OpenedContainer {
public:
    virtual ~OpenedContainer() = default;
    virtual AVFormatContext* format() const = 0;
};

// Same errors as MFCreateSourceReaderFromURL.
HRESULT OpenContainer(const std::string& path, std::unique_ptr<OpenedContainer>* container);

}  // namespace pex::platform::media::detail
