// Compressors of a folder's data blocks. A folder's uncompressed stream is cut into blocks of at most
// 32768 bytes; each block is handed to the folder's compressor in order and comes back as the bytes one
// CFDATA block stores, which a decoder turns back into exactly that block.
#pragma once

#include "CabinetFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace cabwriter {

constexpr size_t MAX_BLOCK_UNCOMPRESSED = cab::MAX_BLOCK_OUTPUT;

enum class CompressionKind { None, Mszip, Lzx, Quantum };

// How hard the encoders look for matches: the format and the decoder are the same at every level.
enum class CompressionLevel { Fast, Default, Best };

struct CMethod {
  CompressionKind kind = CompressionKind::Mszip;
  unsigned windowExponent = 0;  // LZX 15..21, Quantum 10..21
  CompressionLevel level = CompressionLevel::Default;

  uint16_t TypeCompress() const;
};

// Reads "none", "mszip", "lzx:N" or "quantum:N"; false with a one-line reason otherwise.
bool ParseMethod(const std::string& text, CMethod& method, std::string& error);
// Reads "fast", "default" or "best"; false with a one-line reason otherwise.
bool ParseLevel(const std::string& text, CompressionLevel& level, std::string& error);

class CBlockCompressor {
 public:
  virtual ~CBlockCompressor() = default;
  // Starts a new folder: nothing of earlier blocks may be referred to.
  virtual void Reset() = 0;
  // The stored bytes for the next block of the folder.
  virtual std::string CompressBlock(const uint8_t* data, size_t size) = 0;
};

std::unique_ptr<CBlockCompressor> CreateBlockCompressor(const CMethod& method);

std::unique_ptr<CBlockCompressor> CreateStoredCompressor();
std::unique_ptr<CBlockCompressor> CreateMszipCompressor(CompressionLevel level);
std::unique_ptr<CBlockCompressor> CreateLzxCompressor(unsigned windowExponent, CompressionLevel level);
std::unique_ptr<CBlockCompressor> CreateQuantumCompressor(unsigned windowExponent, CompressionLevel level);

}  // namespace cabwriter
