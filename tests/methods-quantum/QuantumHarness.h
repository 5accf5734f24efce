// Drives the Quantum method through its slot: decoder callbacks over counted memory and an in-memory
// spill file, each with switches to make them fail, and streams built with the test encoder.
#pragma once

#include "MethodSlot.h"
#include "QuantumTestEncoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quantum_test {

constexpr uint32_t SPILL_PAGE_ALLOCATION = 4096 + 16;

// What the callbacks do and what they saw; reset by every CCallbackScope.
struct CCallbackLog {
  // Switches.
  uint32_t refuseSize = 0;  // allocations of exactly this many bytes (a whole window) fail
  int pagesAllowed = -1;    // when >= 0, spill page allocations beyond this many fail
  bool refuseEverything = false;
  bool refuseOpen = false;
  int transfersBeforeShort = -1;  // when >= 0, the file read or write after this many falls short
  // Observations.
  int liveAllocations = 0;
  int pageAllocations = 0;
  int openFiles = 0;
  std::string openedName;
  int openFlags = 0;
  int openMode = 0;
  int pageReads = 0;
  int pageWrites = 0;
  std::vector<long> seeks;
  bool oddTransfer = false;  // a transfer that was not 4096 bytes at a seeked page boundary
  std::vector<uint8_t> file;
  size_t filePosition = 0;
};

extern CCallbackLog Callbacks;

// Resets the log and hands out the callbacks; checks on leaving that nothing leaked.
class CCallbackScope {
 public:
  CCallbackScope();
  ~CCallbackScope();
  const cab::DecoderCallbacks* Get() const { return &callbacks_; }

 private:
  cab::DecoderCallbacks callbacks_;
};

struct CBlock {
  std::vector<uint8_t> stored;
  uint32_t size = 0;  // the block's uncompressed size
};

struct CStream {
  unsigned windowExponent = 0;
  std::vector<CBlock> blocks;
  std::vector<uint8_t> content;
  std::vector<unsigned> rebuildsPerModel;  // selector, 4 literal, 3 position, length
};

// Cuts a token list into blocks of at most 32768 bytes each.
std::vector<std::vector<Token>> SplitIntoBlocks(const std::vector<Token>& tokens);

// Encodes one token list per block.
CStream EncodeStream(unsigned windowExponent, const std::vector<std::vector<Token>>& blockTokens);
CStream EncodeData(unsigned windowExponent, const std::vector<uint8_t>& data);

struct CDecodeResult {
  int status = cab::METHOD_OK;  // of the first failing call
  size_t failedBlock = 0;
  std::vector<uint8_t> output;
};

// Decodes every block in order with a context that exists already.
CDecodeResult DecodeBlocks(void* context, const std::vector<CBlock>& blocks);
// Creates a context, decodes, destroys.
CDecodeResult DecodeStream(const cab::DecoderCallbacks* callbacks, const CStream& stream);

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed);
// Text-like data with repeats near and far, for streams that hit the window.
std::vector<uint8_t> SampleText(size_t count, uint32_t seed);

}  // namespace quantum_test
