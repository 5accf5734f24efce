// MSZIP: each block is "CK" and a complete raw Deflate stream that may refer back into the previous
// block's bytes, which the decoder keeps as its history. zlib does the Deflate work, the previous block
// going in as its preset dictionary. By default its level 4, which keeps lazy matching: on CMake's
// binaries and modules it packs about six times as fast as level 9 for blocks 4% larger, and smaller
// than its level 1 by 7%; those two are the fast and the best level.
#include "BlockCompressor.h"

#include <zlib.h>

#include <new>

namespace cabwriter {

namespace {

int DeflateLevel(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Fast:
      return 1;
    case CompressionLevel::Default:
      return 4;
    case CompressionLevel::Best:
      return 9;
  }
  return Z_DEFAULT_COMPRESSION;
}

// A stored Deflate block holds at most 65535 bytes; ours hold one cabinet block.
std::string StoredDeflateBlock(const uint8_t* data, size_t size) {
  std::string out = "CK";
  out += '\x01';  // final block, stored; the rest of the byte is padding
  const auto length = static_cast<uint16_t>(size);
  const auto complement = static_cast<uint16_t>(~length);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(complement & 0xFF);
  out += static_cast<char>(complement >> 8);
  out.append(reinterpret_cast<const char*>(data), size);
  return out;
}

class CMszipCompressor final : public CBlockCompressor {
 public:
  explicit CMszipCompressor(CompressionLevel level) {
    if (deflateInit2(&stream_, DeflateLevel(level), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~CMszipCompressor() override { deflateEnd(&stream_); }
  CMszipCompressor(const CMszipCompressor&) = delete;
  CMszipCompressor& operator=(const CMszipCompressor&) = delete;

  void Reset() override { history_.clear(); }

  std::string CompressBlock(const uint8_t* data, size_t size) override {
    deflateReset(&stream_);
    if (!history_.empty()) {
      deflateSetDictionary(&stream_, reinterpret_cast<const Bytef*>(history_.data()),
                           static_cast<uInt>(history_.size()));
    }
    std::string out(2 + deflateBound(&stream_, static_cast<uLong>(size)) + 16, '\0');
    out[0] = 'C';
    out[1] = 'K';
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    stream_.next_out = reinterpret_cast<Bytef*>(&out[2]);
    stream_.avail_out = static_cast<uInt>(out.size() - 2);
    const bool finished = deflate(&stream_, Z_FINISH) == Z_STREAM_END;
    out.resize(out.size() - stream_.avail_out);
    history_.assign(reinterpret_cast<const char*>(data), size);
    // Incompressible data: one stored Deflate block keeps within the decoder's input buffer.
    if (!finished || out.size() > size + 7) return StoredDeflateBlock(data, size);
    return out;
  }

 private:
  z_stream stream_{};
  std::string history_;
};

}  // namespace

std::unique_ptr<CBlockCompressor> CreateMszipCompressor(CompressionLevel level) {
  return std::make_unique<CMszipCompressor>(level);
}

}  // namespace cabwriter
