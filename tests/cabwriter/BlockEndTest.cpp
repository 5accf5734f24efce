// Every block the writer emits ends exactly where other readers of the format expect it, which a round
// trip through our own lenient decoder cannot show: a Quantum block is ceil((c + 2) / 8) bytes long,
// c being the bits its decoding takes (the code register's first 16, every bit shifted in after, the
// raw extra bits), and an LZX block leaves less than one 16-bit word of its coded data unread.
#include "BlockCompressor.h"
#include "MethodSlot.h"
#include "Quantum.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace writertest {
namespace {

// The shapes of the block-length property: sizes around a block's and the window's, data of every kind.
std::vector<std::string> Streams(size_t windowSize) {
  std::vector<std::string> streams = {"",
                                      "\x41",
                                      RandomData(32767, 1),
                                      RandomData(32768, 2),
                                      TextData(32769, 3),
                                      RunData(65536),
                                      TextData(1000, 4),
                                      RandomData(1000, 5),
                                      TextData(70000, 6),
                                      ExecutableData(80000, 7)};
  const std::string unit = TextData(windowSize + 333, 8);
  streams.push_back(unit + unit.substr(0, 20000));
  std::ifstream program("/usr/bin/cmake", std::ios::binary);
  std::string real(std::istreambuf_iterator<char>(program), {});
  if (!real.empty()) streams.push_back(real.substr(real.size() / 3, 100000));
  return streams;
}

void* AllocBlock(uint32_t size) { return std::malloc(size); }
void FreeBlock(void* block) { std::free(block); }

// A method context on plain memory, destroyed at the end of its scope.
class CDecoderScope {
 public:
  CDecoderScope(const cab::MethodOperations& method, unsigned windowExponent) : method_(method) {
    cab::DecoderCallbacks callbacks{};
    callbacks.alloc = AllocBlock;
    callbacks.free = FreeBlock;
    EXPECT_EQ(method.create(&callbacks, windowExponent, 1, &context_), cab::METHOD_OK);
  }
  ~CDecoderScope() { method_.destroy(context_); }
  CDecoderScope(const CDecoderScope&) = delete;
  CDecoderScope& operator=(const CDecoderScope&) = delete;

  // Decodes one block; false with the reason on failure.
  bool Decode(const std::string& stored, const std::string& expected, bool mayEndFolder, std::string* failure) {
    std::vector<uint8_t> input(stored.begin(), stored.end());
    input.resize(cab::MAX_BLOCK_OUTPUT + 10240);
    std::vector<uint8_t> output(cab::MAX_BLOCK_OUTPUT);
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    const int status = method_.decompress(context_, input.data(), static_cast<uint32_t>(stored.size()), output.data(),
                                          static_cast<uint32_t>(expected.size()), mayEndFolder, &bytes, &produced);
    if (status != cab::METHOD_OK) {
      *failure = method_.failureReason(context_);
      return false;
    }
    if (std::string(bytes, bytes + produced) != expected) {
      *failure = "decoded bytes differ";
      return false;
    }
    return true;
  }

 private:
  const cab::MethodOperations& method_;
  void* context_ = nullptr;
};

// Feeds the stream block by block to the writer's compressor and each block to the decoder, calling
// check after every block with the block's stored size.
template <typename TCheck>
void ForEachBlock(cabwriter::CBlockCompressor& compressor, const cab::MethodOperations& method, unsigned exponent,
                  const std::string& stream, TCheck check) {
  CDecoderScope decoder(method, exponent);
  for (size_t at = 0; at < stream.size(); at += cab::MAX_BLOCK_OUTPUT) {
    const std::string block = stream.substr(at, cab::MAX_BLOCK_OUTPUT);
    const std::string stored = compressor.CompressBlock(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    const bool last = at + block.size() == stream.size();
    std::string failure;
    ASSERT_TRUE(decoder.Decode(stored, block, last, &failure)) << "block at " << at << ": " << failure;
    check(at, stored.size());
  }
}

const cabwriter::CompressionLevel LEVELS[] = {cabwriter::CompressionLevel::Fast, cabwriter::CompressionLevel::Default,
                                              cabwriter::CompressionLevel::Best};

std::string LevelTrace(cabwriter::CompressionLevel level) { return "level " + std::to_string(static_cast<int>(level)); }

TEST(BlockEnd, EveryQuantumBlockIsExactlyAsLongAsItsBitsNeed) {
  for (unsigned exponent = cab::QUANTUM_MIN_WINDOW_EXPONENT; exponent <= cab::QUANTUM_MAX_WINDOW_EXPONENT; ++exponent) {
    SCOPED_TRACE("window 2^" + std::to_string(exponent));
    const std::vector<std::string> streams = Streams(size_t{1} << exponent);
    for (const cabwriter::CompressionLevel level : LEVELS) {
      // The other levels change the parse, not how a block ends: a few windows cover them.
      if (level != cabwriter::CompressionLevel::Default && exponent % 4 != 2) continue;
      SCOPED_TRACE(LevelTrace(level));
      for (size_t index = 0; index < streams.size(); ++index) {
        SCOPED_TRACE("stream " + std::to_string(index));
        auto compressor = cabwriter::CreateQuantumCompressor(exponent, level);
        ForEachBlock(*compressor, cab::QuantumMethod, exponent, streams[index], [](size_t at, size_t storedSize) {
          const uint64_t bits = cab::QuantumCoderState.lastBlockBits;
          EXPECT_EQ(storedSize, (bits + 2 + 7) / 8) << "block at " << at << " took " << bits << " bits";
        });
      }
    }
  }
}

TEST(BlockEnd, EveryLzxBlockUsesItsCodedDataToTheLastWord) {
  // The decoder refuses a block that leaves a word unread unless it may end the folder; every block
  // but the last is decoded as one that does not.
  for (unsigned exponent = 15; exponent <= 21; exponent += 3) {
    SCOPED_TRACE("window 2^" + std::to_string(exponent));
    for (const cabwriter::CompressionLevel level : LEVELS) {
      SCOPED_TRACE(LevelTrace(level));
      for (const std::string& stream : Streams(size_t{1} << exponent)) {
        auto compressor = cabwriter::CreateLzxCompressor(exponent, level);
        ForEachBlock(*compressor, cab::LzxMethod, exponent, stream,
                     [](size_t, size_t storedSize) { EXPECT_EQ(storedSize % 2, 0u); });
      }
    }
  }
}

}  // namespace
}  // namespace writertest
