#include "BlockCompressor.h"

#include "CabinetFormat.h"
#include "LzxFormat.h"
#include "QuantumFormat.h"

#include <cstdlib>

namespace cabwriter {

namespace {

class CStoredCompressor final : public CBlockCompressor {
 public:
  void Reset() override {}
  std::string CompressBlock(const uint8_t* data, size_t size) override {
    return std::string(reinterpret_cast<const char*>(data), size);
  }
};

bool ParseWindow(const std::string& digits, unsigned lowest, unsigned highest, unsigned& exponent) {
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  exponent = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
  return exponent >= lowest && exponent <= highest;
}

}  // namespace

uint16_t CMethod::TypeCompress() const {
  switch (kind) {
    case CompressionKind::None:
      return cab::MakeTypeCompress(cab::METHOD_STORED, 0);
    case CompressionKind::Mszip:
      return cab::MakeTypeCompress(cab::METHOD_MSZIP, 0);
    case CompressionKind::Quantum:
      return cab::MakeTypeCompress(cab::METHOD_QUANTUM, windowExponent);
    case CompressionKind::Lzx:
      return cab::MakeTypeCompress(cab::METHOD_LZX, windowExponent);
  }
  return cab::METHOD_NONE;
}

bool ParseMethod(const std::string& text, CMethod& method, std::string& error) {
  if (text == "none") {
    method.kind = CompressionKind::None;
    method.windowExponent = 0;
    return true;
  }
  if (text == "mszip") {
    method.kind = CompressionKind::Mszip;
    method.windowExponent = 0;
    return true;
  }
  if (text.rfind("lzx:", 0) == 0) {
    method.kind = CompressionKind::Lzx;
    if (ParseWindow(text.substr(4), cab::LZX_MIN_WINDOW_EXPONENT, cab::LZX_MAX_WINDOW_EXPONENT, method.windowExponent))
      return true;
    error = "LZX window exponent must be 15 to 21: '" + text + "'";
    return false;
  }
  if (text.rfind("quantum:", 0) == 0) {
    method.kind = CompressionKind::Quantum;
    if (ParseWindow(text.substr(8), cab::QUANTUM_MIN_WINDOW_EXPONENT, cab::QUANTUM_MAX_WINDOW_EXPONENT,
                    method.windowExponent))
      return true;
    error = "Quantum window exponent must be 10 to 21: '" + text + "'";
    return false;
  }
  error = "unknown method '" + text + "' (none, mszip, lzx:N or quantum:N)";
  return false;
}

bool ParseLevel(const std::string& text, CompressionLevel& level, std::string& error) {
  if (text == "fast") {
    level = CompressionLevel::Fast;
  } else if (text == "default") {
    level = CompressionLevel::Default;
  } else if (text == "best") {
    level = CompressionLevel::Best;
  } else {
    error = "unknown level '" + text + "' (fast, default or best)";
    return false;
  }
  return true;
}

std::unique_ptr<CBlockCompressor> CreateStoredCompressor() { return std::make_unique<CStoredCompressor>(); }

std::unique_ptr<CBlockCompressor> CreateBlockCompressor(const CMethod& method) {
  switch (method.kind) {
    case CompressionKind::None:
      return CreateStoredCompressor();
    case CompressionKind::Mszip:
      return CreateMszipCompressor(method.level);
    case CompressionKind::Lzx:
      return CreateLzxCompressor(method.windowExponent, method.level);
    case CompressionKind::Quantum:
      return CreateQuantumCompressor(method.windowExponent, method.level);
  }
  return nullptr;
}

}  // namespace cabwriter
