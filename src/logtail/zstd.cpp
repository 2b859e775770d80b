#include "logtail/zstd.h"

#include <zstd.h>

#include "base/fmt.h"

namespace wy::logtail {

namespace {

constexpr int kWindowLog = 13;  // 8 KiB

Error zstdError(std::string_view what, size_t code) {
  return Error::New(Sprintf("zstd %s: %s", what, ZSTD_getErrorName(code)));
}

class zstdEncoder final : public Encoder {
 public:
  explicit zstdEncoder(ZSTD_CCtx* c) : cctx_(c) {}
  ~zstdEncoder() override { ZSTD_freeCCtx(cctx_); }

  std::expected<std::string, Error> EncodeAll(std::string_view src) override {
    if (!cctx_) return std::unexpected(Error::New("zstd: encoder closed"));
    std::string out(ZSTD_compressBound(src.size()), '\0');
    size_t n = ZSTD_compress2(cctx_, out.data(), out.size(), src.data(), src.size());
    if (ZSTD_isError(n)) return std::unexpected(zstdError("compress", n));
    out.resize(n);
    return out;
  }

  Error Close() override {
    ZSTD_freeCCtx(cctx_);
    cctx_ = nullptr;
    return {};
  }

 private:
  ZSTD_CCtx* cctx_;
};

}  // namespace

std::expected<std::unique_ptr<Encoder>, Error> NewZstdEncoder() {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (!c) return std::unexpected(Error::New("zstd: cannot allocate a compression context"));
  auto enc = std::make_unique<zstdEncoder>(c);
  for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT},
                              std::pair{ZSTD_c_windowLog, kWindowLog}, std::pair{ZSTD_c_checksumFlag, 0}}) {
    size_t rc = ZSTD_CCtx_setParameter(c, param, value);
    if (ZSTD_isError(rc)) return std::unexpected(zstdError("set parameter", rc));
  }
  return enc;
}

std::expected<std::string, Error> ZstdDecode(std::string_view frame, size_t decodedSize) {
  unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR)
    return std::unexpected(Error::New("zstd decode: not a Zstandard frame"));
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != decodedSize)
    return std::unexpected(
        Error::New(Sprintf("zstd decode: frame holds %d bytes, not %d", declared, decodedSize)));
  std::string out(decodedSize, '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return std::unexpected(zstdError("decode", n));
  if (n != decodedSize)
    return std::unexpected(Error::New(Sprintf("zstd decode: %d bytes, not %d", n, decodedSize)));
  return out;
}

}  // namespace wy::logtail
