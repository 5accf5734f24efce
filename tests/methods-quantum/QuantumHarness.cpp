#include "QuantumHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace quantum_test {

CCallbackLog Callbacks;

namespace {

constexpr cab::FdiHandle SPILL_HANDLE = 7;

void* CountedAlloc(uint32_t size) {
  if (Callbacks.refuseEverything || size == Callbacks.refuseSize) return nullptr;
  if (size == SPILL_PAGE_ALLOCATION) {
    if (Callbacks.pagesAllowed >= 0 && Callbacks.pageAllocations >= Callbacks.pagesAllowed) return nullptr;
    ++Callbacks.pageAllocations;
  }
  ++Callbacks.liveAllocations;
  return std::malloc(size);
}

void CountedFree(void* memory) {
  --Callbacks.liveAllocations;
  std::free(memory);
}

cab::FdiHandle OpenSpill(char* name, int flags, int mode) {
  Callbacks.openedName = name;
  Callbacks.openFlags = flags;
  Callbacks.openMode = mode;
  if (Callbacks.refuseOpen) return -1;
  ++Callbacks.openFiles;
  return SPILL_HANDLE;
}

bool TransferAllowed(uint32_t count) {
  if (count != 4096 || Callbacks.filePosition % 4096 != 0) Callbacks.oddTransfer = true;
  if (Callbacks.transfersBeforeShort == 0) return false;
  if (Callbacks.transfersBeforeShort > 0) --Callbacks.transfersBeforeShort;
  return true;
}

uint32_t ReadSpill(cab::FdiHandle file, void* buffer, uint32_t count) {
  EXPECT_EQ(file, SPILL_HANDLE);
  ++Callbacks.pageReads;
  if (!TransferAllowed(count)) return count / 2;
  const size_t available =
      Callbacks.file.size() > Callbacks.filePosition ? Callbacks.file.size() - Callbacks.filePosition : 0;
  const uint32_t done = available < count ? static_cast<uint32_t>(available) : count;
  std::memcpy(buffer, Callbacks.file.data() + Callbacks.filePosition, done);
  Callbacks.filePosition += done;
  return done;
}

uint32_t WriteSpill(cab::FdiHandle file, void* buffer, uint32_t count) {
  EXPECT_EQ(file, SPILL_HANDLE);
  ++Callbacks.pageWrites;
  if (!TransferAllowed(count)) return count / 2;
  if (Callbacks.file.size() < Callbacks.filePosition + count) Callbacks.file.resize(Callbacks.filePosition + count);
  std::memcpy(Callbacks.file.data() + Callbacks.filePosition, buffer, count);
  Callbacks.filePosition += count;
  return count;
}

int CloseSpill(cab::FdiHandle file) {
  EXPECT_EQ(file, SPILL_HANDLE);
  --Callbacks.openFiles;
  return 0;
}

long SeekSpill(cab::FdiHandle file, long distance, int origin) {
  EXPECT_EQ(file, SPILL_HANDLE);
  EXPECT_EQ(origin, 0);
  Callbacks.seeks.push_back(distance);
  Callbacks.filePosition = static_cast<size_t>(distance);
  return distance;
}

}  // namespace

CCallbackScope::CCallbackScope()
    : callbacks_{CountedAlloc, CountedFree, OpenSpill, ReadSpill, WriteSpill, CloseSpill, SeekSpill} {
  Callbacks = CCallbackLog{};
}

CCallbackScope::~CCallbackScope() {
  EXPECT_EQ(Callbacks.liveAllocations, 0) << "memory left allocated";
  EXPECT_EQ(Callbacks.openFiles, 0) << "spill file left open";
}

std::vector<std::vector<Token>> SplitIntoBlocks(const std::vector<Token>& tokens) {
  std::vector<std::vector<Token>> blocks(1);
  uint32_t blockSize = 0;
  for (const Token& token : tokens) {
    const uint32_t size = token.length == 0 ? 1 : token.length;
    if (blockSize + size > cab::MAX_BLOCK_OUTPUT) {
      blocks.emplace_back();
      blockSize = 0;
    }
    blocks.back().push_back(token);
    blockSize += size;
  }
  return blocks;
}

CStream EncodeStream(unsigned windowExponent, const std::vector<std::vector<Token>>& blockTokens) {
  CStream stream;
  stream.windowExponent = windowExponent;
  CTestEncoder encoder(windowExponent);
  for (const std::vector<Token>& tokens : blockTokens) {
    const size_t before = stream.content.size();
    ExpandTokens(tokens, stream.content);
    stream.blocks.push_back(CBlock{encoder.EncodeBlock(tokens), static_cast<uint32_t>(stream.content.size() - before)});
  }
  stream.rebuildsPerModel = encoder.RebuildsPerModel();
  return stream;
}

CStream EncodeData(unsigned windowExponent, const std::vector<uint8_t>& data) {
  CStream stream = EncodeStream(windowExponent, TokenizeBlocks(data, windowExponent));
  EXPECT_EQ(stream.content, data) << "the test encoder's matches do not reproduce the data";
  return stream;
}

CDecodeResult DecodeBlocks(void* context, const std::vector<CBlock>& blocks) {
  CDecodeResult result;
  std::vector<uint8_t> output(cab::MAX_BLOCK_OUTPUT);
  for (size_t index = 0; index < blocks.size(); ++index) {
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    const CBlock& block = blocks[index];
    result.status =
        cab::QuantumMethod.decompress(context, block.stored.data(), static_cast<uint32_t>(block.stored.size()),
                                      output.data(), block.size, index + 1 == blocks.size(), &bytes, &produced);
    if (result.status != cab::METHOD_OK) {
      result.failedBlock = index;
      return result;
    }
    EXPECT_EQ(produced, block.size);
    result.output.insert(result.output.end(), bytes, bytes + produced);
  }
  return result;
}

CDecodeResult DecodeStream(const cab::DecoderCallbacks* callbacks, const CStream& stream) {
  void* context = nullptr;
  CDecodeResult result;
  result.status = cab::QuantumMethod.create(callbacks, stream.windowExponent, 0, &context);
  if (result.status != cab::METHOD_OK) return result;
  result = DecodeBlocks(context, stream.blocks);
  EXPECT_EQ(cab::QuantumMethod.destroy(context), cab::METHOD_OK);
  return result;
}

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<uint8_t> SampleText(size_t count, uint32_t seed) {
  static const char* const WORDS[] = {"cabinet ", "folder ", "window ", "quantum ", "model ",   "install ",
                                      "feature ", "\r\n",    "block ",  "match ",   "literal ", "0x4349 "};
  const std::vector<uint8_t> noise = PseudoRandomBytes(count, seed);
  std::vector<uint8_t> text;
  for (size_t at = 0; text.size() < count; ++at) {
    const uint8_t pick = noise[at % noise.size()];
    if (pick < 16 && text.size() > 5000) {
      // Repeat a stretch from far back so that long distances and window wrap come up.
      const size_t from = (static_cast<size_t>(pick) * 7919 * (at + 1)) % (text.size() - 4000);
      text.insert(text.end(), text.begin() + static_cast<long>(from),
                  text.begin() + static_cast<long>(from + 300 + pick * 10));
    } else if (pick < 40) {
      text.push_back(noise[(at * 31) % noise.size()]);
    } else {
      const char* word = WORDS[pick % (sizeof(WORDS) / sizeof(WORDS[0]))];
      text.insert(text.end(), word, word + std::strlen(word));
    }
  }
  text.resize(count);
  return text;
}

}  // namespace quantum_test
