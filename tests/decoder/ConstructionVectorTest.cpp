// Cabinets assembled bit by bit from the published LZX and Deflate rules, independent of our writer:
// their expected output follows from the rules by hand, so a mistake shared by our writer and our
// decoder cannot hide here.
#include "MemoryFiles.h"
#include "TestCabinet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using cabtest::CExtraction;
using cabtest::CMemoryFiles;
using cabtest::CTestBlock;
using cabtest::CTestCabinet;
using cabtest::TypeLzx;

namespace {

constexpr uint32_t FRAME = 32768;
constexpr unsigned WINDOW_EXPONENT = 16;

// Bits most significant first, packed into 16-bit little-endian words, as LZX stores them.
class CWordBits {
 public:
  void Put(uint32_t value, unsigned count) {
    for (unsigned bit = count; bit-- > 0;) {
      word_ = static_cast<uint16_t>(word_ << 1 | ((value >> bit) & 1));
      if (++filled_ == 16) Flush();
    }
  }
  // An uncompressed block's header ends with 1 to 16 bits of padding up to the next word.
  void PadToWord() { Put(0, 16 - filled_); }
  void PutBytes(const std::string& bytes) { out_ += bytes; }
  std::string Take() {
    std::string out;
    out.swap(out_);
    return out;
  }

 private:
  void Flush() {
    out_ += static_cast<char>(word_ & 0xFF);
    out_ += static_cast<char>(word_ >> 8);
    word_ = 0;
    filled_ = 0;
  }
  std::string out_;
  uint16_t word_ = 0;
  unsigned filled_ = 0;
};

std::string LittleEndian32(uint32_t value) {
  std::string bytes;
  for (unsigned i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// One LZX folder holding content as a single uncompressed block, cut into a data block per frame:
// the translation header (flag, then the size's high and low halves), the block header (type 3,
// 24-bit size), padding to a word, the three repeated offsets, then the raw bytes.
std::vector<CTestBlock> UncompressedLzxFolder(const std::string& content, uint32_t translationSize) {
  CWordBits bits;
  bits.Put(translationSize != 0 ? 1 : 0, 1);
  if (translationSize != 0) {
    bits.Put(translationSize >> 16, 16);
    bits.Put(translationSize & 0xFFFF, 16);
  }
  bits.Put(3, 3);
  bits.Put(static_cast<uint32_t>(content.size()), 24);
  bits.PadToWord();
  bits.PutBytes(LittleEndian32(1) + LittleEndian32(1) + LittleEndian32(1));
  std::vector<CTestBlock> blocks;
  for (size_t at = 0; at < content.size(); at += FRAME) {
    const std::string frame = content.substr(at, FRAME);
    bits.PutBytes(frame);
    if (at + frame.size() == content.size() && content.size() % 2 != 0) bits.PutBytes(std::string(1, '\0'));
    CTestBlock block;
    block.stored = bits.Take();
    block.cbUncomp = static_cast<uint16_t>(frame.size());
    blocks.push_back(block);
  }
  return blocks;
}

void PutCall(std::string& content, size_t at, int32_t operand) {
  content[at] = '\xE8';
  content.replace(at + 1, 4, LittleEndian32(static_cast<uint32_t>(operand)));
}

int32_t OperandAt(const std::string& content, size_t at) {
  uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(content[at + 1 + i])} << (8 * i);
  return static_cast<int32_t>(value);
}

// The published rule, worked out for one call: an absolute operand within [-position, size) becomes
// relative to the E8 byte's position in the folder's output.
int32_t RelativeOperand(int32_t absolute, int64_t position, int64_t translationSize) {
  if (absolute < -position || absolute >= translationSize) return absolute;
  return static_cast<int32_t>(absolute >= 0 ? absolute - position : absolute + translationSize);
}

CExtraction ExtractFolders(const std::vector<std::pair<std::vector<CTestBlock>, uint32_t>>& folders) {
  CTestCabinet cabinet;
  for (size_t index = 0; index < folders.size(); ++index) {
    const uint16_t folder = cabinet.AddFolder(TypeLzx(WINDOW_EXPONENT), folders[index].first);
    cabinet.AddFile("f" + std::to_string(index), folder, 0, folders[index].second);
  }
  CMemoryFiles files;
  files.Add("v.cab", cabinet.Build());
  return cabtest::ExtractAll(files, "v.cab");
}

struct CCallCase {
  uint32_t translationSize;
  int32_t absolute;  // the operand as stored
};

// Sizes small and large, operands that map forwards, backwards and not at all; no operand holds an
// E8 byte of its own, so the frame after one that ends inside an operand has no call in it.
const CCallCase CALL_CASES[] = {{1000, 100}, {1000, -5}, {999, 999}, {12000000, 7000000}, {12000000, -3}};

TEST(LzxConstruction, CallsInTheLastTenBytesOfEveryFullFrameStayAsStored) {
  // Frame j holds one E8 byte, 16 - j bytes before its end; frame 16 closes the folder.
  for (const CCallCase& call : CALL_CASES) {
    SCOPED_TRACE(call.translationSize);
    std::string content(17 * FRAME, '\x90');
    for (uint32_t back = 16; back >= 1; --back) PutCall(content, (17 - back) * FRAME - back, call.absolute);
    const CExtraction extraction =
        ExtractFolders({{UncompressedLzxFolder(content, call.translationSize), static_cast<uint32_t>(content.size())}});
    ASSERT_TRUE(extraction.ok) << extraction.erf.erfOper;
    std::string expected = content;
    for (uint32_t back = 16; back > 10; --back) {
      const size_t at = (17 - back) * FRAME - back;
      PutCall(expected, at, RelativeOperand(call.absolute, static_cast<int64_t>(at), call.translationSize));
    }
    const std::string& output = extraction.files.at("f0");
    for (uint32_t back = 16; back >= 1; --back) {
      const size_t at = (17 - back) * FRAME - back;
      EXPECT_EQ(OperandAt(output, at), OperandAt(expected, at)) << back << " bytes before the frame's end";
    }
    EXPECT_TRUE(output == expected);
  }
}

TEST(LzxConstruction, CallsInAShortLastFrameFollowTheSameRule) {
  // Each folder is one short frame after a full one, with its E8 byte back bytes before the end.
  constexpr uint32_t SHORT = 1001;
  for (const CCallCase& call : CALL_CASES) {
    SCOPED_TRACE(call.translationSize);
    std::vector<std::pair<std::vector<CTestBlock>, uint32_t>> folders;
    std::vector<std::string> contents;
    for (uint32_t back = 16; back >= 1; --back) {
      std::string content(FRAME + SHORT, '\0');
      if (back < 5)
        content[FRAME + SHORT - back] = '\xE8';
      else
        PutCall(content, FRAME + SHORT - back, call.absolute);
      contents.push_back(content);
      folders.push_back({UncompressedLzxFolder(content, call.translationSize), FRAME + SHORT});
    }
    const CExtraction extraction = ExtractFolders(folders);
    ASSERT_TRUE(extraction.ok) << extraction.erf.erfOper;
    for (uint32_t back = 16; back >= 1; --back) {
      const size_t index = 16 - back;
      const std::string& output = extraction.files.at("f" + std::to_string(index));
      const size_t at = FRAME + SHORT - back;
      std::string expected = contents[index];
      if (back > 10)
        PutCall(expected, at, RelativeOperand(call.absolute, static_cast<int64_t>(at), call.translationSize));
      EXPECT_TRUE(output == expected) << back << " bytes before the folder's end";
    }
  }
}

TEST(LzxConstruction, LastFramesOfTenBytesOrFewerAreNotTranslated) {
  // The E8 byte opens the folder's second frame, at position 32768.
  for (uint32_t size : {5u, 10u, 11u, 12u}) {
    SCOPED_TRACE(size);
    std::string content(FRAME + size, '\0');
    content[FRAME] = '\xE8';
    content[FRAME + 1] = 100;
    const CExtraction extraction = ExtractFolders({{UncompressedLzxFolder(content, 1000), FRAME + size}});
    ASSERT_TRUE(extraction.ok) << extraction.erf.erfOper;
    const std::string& output = extraction.files.at("f0");
    if (size > 10) {
      EXPECT_EQ(OperandAt(output, FRAME), 100 - static_cast<int32_t>(FRAME));
    } else {
      EXPECT_EQ(output, content);
    }
  }
}

TEST(LzxConstruction, ABlockThatLeavesAWordUnreadFailsWhenMoreFollow) {
  std::string content(2 * FRAME, 'z');
  std::vector<CTestBlock> blocks = UncompressedLzxFolder(content, 0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(ExtractFolders({{blocks, 2 * FRAME}}).ok);
  blocks[0].stored += std::string(2, '\0');
  const CExtraction first = ExtractFolders({{blocks, 2 * FRAME}});
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.erf.erfOper, cab::FDIERROR_MDI_FAIL);
  // The folder's last block may keep more: a real cabinet ends so.
  blocks[0].stored.resize(blocks[0].stored.size() - 2);
  blocks[1].stored += std::string(4, '\0');
  EXPECT_TRUE(ExtractFolders({{blocks, 2 * FRAME}}).ok);
}

}  // namespace
