#pragma once

// The uploader's compressor: one Zstandard frame per batch, single-threaded,
// with an 8 KiB window so the collection side needs little memory to decode.

#include <memory>

#include "logtail/logtail.h"

namespace wy::logtail {

// A compressor at the default level. Fails only when the library cannot
// allocate its context.
std::expected<std::unique_ptr<Encoder>, Error> NewZstdEncoder();

// Decodes one frame whose decoded size is known (the "Orig-Content-Length"
// of an upload); used by the collection stand-in and tests.
std::expected<std::string, Error> ZstdDecode(std::string_view frame, size_t decodedSize);

}  // namespace wy::logtail
