// Quantum folders of the real cabinets, read straight from their data blocks: the conformance folder
// decodes to its content, and the hostile ones fail cleanly.
#include "QuantumHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace quantum_test;
using cab::METHOD_BAD_DATA;
using cab::METHOD_OK;

namespace {

struct CFolderBlocks {
  unsigned windowExponent = 0;
  std::vector<CBlock> blocks;
};

uint32_t ReadLittleEndian(const std::vector<uint8_t>& bytes, size_t at, unsigned size) {
  if (at + size > bytes.size()) throw std::out_of_range("cabinet shorter than its headers say");
  uint32_t value = 0;
  for (unsigned index = size; index-- > 0;) value = value << 8 | bytes[at + index];
  return value;
}

size_t SkipString(const std::vector<uint8_t>& bytes, size_t at) {
  while (at < bytes.size() && bytes[at] != 0) ++at;
  return at + 1;
}

// The first Quantum folder's blocks (one cabinet, no continuation from or into another).
CFolderBlocks ReadQuantumFolder(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const uint32_t folderCount = ReadLittleEndian(bytes, 26, 2);
  const uint32_t flags = ReadLittleEndian(bytes, 30, 2);
  size_t at = 36;
  uint32_t folderReserve = 0;
  uint32_t dataReserve = 0;
  if ((flags & 4) != 0) {
    folderReserve = ReadLittleEndian(bytes, at + 2, 1);
    dataReserve = ReadLittleEndian(bytes, at + 3, 1);
    at += 4 + ReadLittleEndian(bytes, at, 2);
  }
  for (uint32_t linked = (flags & 1) + ((flags & 2) >> 1); linked > 0; --linked)
    at = SkipString(bytes, SkipString(bytes, at));
  for (uint32_t folder = 0; folder < folderCount; ++folder, at += 8 + folderReserve) {
    const uint32_t typeCompress = ReadLittleEndian(bytes, at + 6, 2);
    if ((typeCompress & 0xF) != 2) continue;
    CFolderBlocks found;
    found.windowExponent = (typeCompress >> 8) & 0x1F;
    size_t block = ReadLittleEndian(bytes, at, 4);
    for (uint32_t count = ReadLittleEndian(bytes, at + 4, 2); count > 0; --count) {
      const uint32_t stored = ReadLittleEndian(bytes, block + 4, 2);
      const size_t data = block + 8 + dataReserve;
      if (data + stored > bytes.size()) throw std::out_of_range("data block past the cabinet's end");
      found.blocks.push_back(CBlock{std::vector<uint8_t>(bytes.begin() + static_cast<long>(data),
                                                         bytes.begin() + static_cast<long>(data + stored)),
                                    ReadLittleEndian(bytes, block + 6, 2)});
      block = data + stored;
    }
    return found;
  }
  throw std::runtime_error("no Quantum folder");
}

class QuantumFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::ifstream(Path("conformance/mszip_lzx_qtm.cab"))) {
      GTEST_SKIP() << "cabinet fixtures not found under " << MOX_FIXTURES_DIR << "/cab";
    }
  }
  static std::string Path(const char* name) { return std::string(MOX_FIXTURES_DIR) + "/cab/" + name; }

  static CDecodeResult Decode(const CFolderBlocks& folder) {
    CStream stream;
    stream.windowExponent = folder.windowExponent;
    stream.blocks = folder.blocks;
    CCallbackScope scope;
    return DecodeStream(scope.Get(), stream);
  }
};

TEST_F(QuantumFixtures, ConformanceFolderDecodesToItsFile) {
  const CFolderBlocks folder = ReadQuantumFolder(Path("conformance/mszip_lzx_qtm.cab"));
  EXPECT_EQ(folder.windowExponent, 18u);
  const CDecodeResult result = Decode(folder);
  ASSERT_EQ(result.status, METHOD_OK);
  // qtm.txt, 59 bytes (its SHA-256 in the fixtures' manifest matches this text).
  const std::string expected = "If you can read this, the Quantum decompressor is working!\n";
  EXPECT_EQ(std::string(result.output.begin(), result.output.end()), expected);
}

// 15 full blocks of zeros coded as long runs of matches: enough symbols for the selector, length and
// position models to be rescaled and rebuilt the way the original coder does it, or the zeros turn to
// noise. The last block's final match runs past the block's end and fails it.
TEST_F(QuantumFixtures, LongRunOfMatchesDecodesAndOverlongLastMatchFails) {
  const CFolderBlocks folder = ReadQuantumFolder(Path("malformed/qtm-flush.cab"));
  ASSERT_EQ(folder.blocks.size(), 16u);
  const CDecodeResult result = Decode(folder);
  EXPECT_EQ(result.status, METHOD_BAD_DATA);
  EXPECT_EQ(result.failedBlock, 15u);
  EXPECT_EQ(result.output, std::vector<uint8_t>(15 * 32768, 0));
}

TEST_F(QuantumFixtures, HostileFoldersFailCleanly) {
  for (const char* name : {"malformed/qtm-infinite-loop.cab", "malformed/qtm-max-size-block.cab"}) {
    SCOPED_TRACE(name);
    const CDecodeResult result = Decode(ReadQuantumFolder(Path(name)));
    EXPECT_EQ(result.status, METHOD_BAD_DATA);
  }
}

}  // namespace
