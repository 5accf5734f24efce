// The Quantum method through its slot: what create, size query and the context tag accept, streams
// from the test encoder decoding to their content, and hostile blocks failing cleanly.
#include "Quantum.h"
#include "QuantumHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quantum_test;
using cab::METHOD_BAD_CONTEXT;
using cab::METHOD_BAD_DATA;
using cab::METHOD_OK;
using cab::METHOD_OUT_OF_MEMORY;
using cab::METHOD_REFUSED;
using cab::QuantumMethod;

namespace {

TEST(QuantumSlot, SizeQueryIsOneBlockPlusWorkspace) {
  const struct {
    uint32_t output;
    uint32_t input;
  } cases[] = {{0, 43008}, {32768, 43008}, {32769, 43008}, {UINT32_MAX, 43008}, {1000, 11240}};
  for (const auto& entry : cases) {
    uint32_t input = 0;
    EXPECT_EQ(QuantumMethod.querySize(entry.output, 15, &input), METHOD_OK);
    EXPECT_EQ(input, entry.input) << "output size " << entry.output;
  }
}

TEST(QuantumSlot, CreateAcceptsWindowExponents10To21Only) {
  CCallbackScope scope;
  for (unsigned exponent = 0; exponent < 32; ++exponent) {
    void* context = &scope;
    const int result = QuantumMethod.create(scope.Get(), exponent, 0, &context);
    if (exponent >= 10 && exponent <= 21) {
      ASSERT_EQ(result, METHOD_OK) << exponent;
      EXPECT_EQ(std::memcmp(context, "QDIC", 4), 0);
      EXPECT_EQ(QuantumMethod.destroy(context), METHOD_OK);
    } else {
      EXPECT_EQ(result, METHOD_REFUSED) << exponent;
      EXPECT_EQ(context, nullptr);
    }
  }
}

TEST(QuantumSlot, CreateWithoutMemoryReportsIt) {
  CCallbackScope scope;
  Callbacks.refuseEverything = true;
  void* context = nullptr;
  EXPECT_EQ(QuantumMethod.create(scope.Get(), 15, 0, &context), METHOD_OUT_OF_MEMORY);
  EXPECT_EQ(context, nullptr);
}

TEST(QuantumSlot, EveryOperationRefusesAContextWithAnotherTag) {
  uint32_t foreign[64] = {0x4349444D};  // an MSZIP context's tag
  uint8_t input[4] = {};
  uint8_t output[16];
  for (void* context : {static_cast<void*>(foreign), static_cast<void*>(nullptr)}) {
    const uint8_t* bytes = nullptr;
    uint32_t produced = 99;
    EXPECT_EQ(QuantumMethod.decompress(context, input, 4, output, 16, true, &bytes, &produced), METHOD_BAD_CONTEXT);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(QuantumMethod.reset(context), METHOD_BAD_CONTEXT);
    EXPECT_EQ(QuantumMethod.destroy(context), METHOD_BAD_CONTEXT);
  }
}

// All 256 literals (through the four literal models) and every match length 3 to 259, at distances
// that take the single-byte fill, the narrow overlapping copy and the wide copy.
TEST(QuantumRoundTrip, EveryLiteralAndEveryMatchLength) {
  std::vector<std::vector<Token>> blocks(1);
  for (unsigned value = 0; value < 256; ++value) blocks[0].push_back(Literal(static_cast<uint8_t>(value)));
  const uint32_t distances[] = {1, 2, 3, 7, 8, 9, 16, 100, 256};
  for (uint32_t length = 3; length <= 259; ++length) {
    blocks[0].push_back(Match(length, distances[length % 9]));
    blocks[0].push_back(Literal(static_cast<uint8_t>(length)));
  }
  blocks = SplitIntoBlocks(blocks[0]);
  ASSERT_GE(blocks.size(), 2u);
  const CStream stream = EncodeStream(16, blocks);
  CCallbackScope scope;
  const CDecodeResult result = DecodeStream(scope.Get(), stream);
  ASSERT_EQ(result.status, METHOD_OK) << "block " << result.failedBlock;
  EXPECT_EQ(result.output, stream.content);
}

// Decodes every block into an output of exactly its size, so that the sanitizers watch its end.
std::vector<uint8_t> DecodeIntoExactOutputs(const CStream& stream) {
  CCallbackScope scope;
  void* context = nullptr;
  EXPECT_EQ(QuantumMethod.create(scope.Get(), stream.windowExponent, 0, &context), METHOD_OK);
  std::vector<uint8_t> decoded;
  for (const CBlock& block : stream.blocks) {
    std::vector<uint8_t> output(block.size);
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    const int status =
        QuantumMethod.decompress(context, block.stored.data(), static_cast<uint32_t>(block.stored.size()),
                                 output.data(), block.size, false, &bytes, &produced);
    EXPECT_EQ(status, METHOD_OK) << "block " << &block - stream.blocks.data();
    if (status != METHOD_OK) break;
    decoded.insert(decoded.end(), bytes, bytes + produced);
  }
  EXPECT_EQ(QuantumMethod.destroy(context), METHOD_OK);
  return decoded;
}

// Matches around the fixed 16-byte move that short matches take: distances and lengths on either
// side of 16, ending exactly at the block's end or a few bytes before it. Each block goes into an
// output of exactly its size (the sanitizers watch its end), and the bytes a move writes past its
// match must be rewritten by the tokens after it.
TEST(QuantumRoundTrip, ShortMatchesAroundTheFixedMoveAndTheBlockEnd) {
  std::vector<std::vector<Token>> blocks;
  for (uint32_t distance : {15u, 16u, 17u, 40u}) {
    for (uint32_t length : {3u, 15u, 16u, 17u}) {
      for (uint32_t after : {0u, 1u, 15u, 16u}) {
        std::vector<Token> block;
        for (uint32_t at = 0; at < distance; ++at) block.push_back(Literal(static_cast<uint8_t>(at * 7 + length)));
        block.push_back(Match(length, distance));
        for (uint32_t at = 0; at < after; ++at) block.push_back(Literal(static_cast<uint8_t>(200 + at)));
        blocks.push_back(block);
      }
    }
  }
  const CStream stream = EncodeStream(16, blocks);
  EXPECT_EQ(DecodeIntoExactOutputs(stream), stream.content);
}

// Matches copied in 16-byte moves from the window and from inside the block: sources in the window
// that end on either side of the window's end (the moves may read no further than it), that end
// exactly where the block begins or run on into it, and long matches of several moves from close
// behind, ending a few bytes either side of where the moves reach the block's end. Windows smaller
// and larger than a block; every block's output is exactly its size.
TEST(QuantumRoundTrip, MatchesInMovesAroundTheWindowsEndAndTheBlockStart) {
  for (unsigned exponent : {10u, 12u}) {
    SCOPED_TRACE(exponent);
    const uint32_t window = 1u << exponent;
    const std::vector<uint8_t> noise = PseudoRandomBytes(3 * window, exponent);
    std::vector<std::vector<Token>> blocks(1);
    for (uint32_t at = 0; at < window + 300; ++at) blocks[0].push_back(Literal(noise[at]));
    uint32_t blockStart = window + 300;
    // Each match from the window opens a block of its own, so that its source lies wholly before it,
    // and literals follow it, so that the moves have room in the block.
    auto addFromWindow = [&](uint32_t back, uint32_t length) {
      if (back < length - 1 || back > window || back > MaxDistanceFor(length, exponent)) return;
      std::vector<Token> block{Match(length, back)};
      for (uint32_t at = 0; at < 40; ++at) block.push_back(Literal(noise[2 * window + at]));
      blocks.push_back(block);
      blockStart += length + 40;
    };
    for (uint32_t length : {3u, 4u, 16u, 17u, 33u, 100u}) {
      // Sources ending from 2 moves before the window's end to 2 bytes past it (wrapping to its start).
      for (int ending = -2; ending <= 2 * 16 + 2; ++ending) {
        const uint32_t sourceOffset = (2 * window - length - static_cast<uint32_t>(ending)) % window;
        addFromWindow((blockStart + window - sourceOffset) % window, length);
      }
      addFromWindow(length, length);
      addFromWindow(length - 1, length);  // runs on into the block
      std::vector<Token> near;
      for (uint32_t at = 0; at < 40; ++at) near.push_back(Literal(noise[window + at]));
      for (uint32_t distance : {16u, 17u, 31u, 32u}) near.push_back(Match(length + 64, distance));
      blocks.push_back(near);
      blockStart += 40 + 4 * (length + 64);
      // Matches from 16 bytes back with 28 to 34 bytes after them in the block.
      for (uint32_t after = 28; after <= 34; ++after) {
        std::vector<Token> closing(near.begin(), near.begin() + 40);
        closing.push_back(Match(length, 16));
        for (uint32_t at = 0; at < after; ++at) closing.push_back(Literal(static_cast<uint8_t>(at)));
        blocks.push_back(closing);
        blockStart += 40 + length + after;
      }
    }
    const CStream stream = EncodeStream(exponent, blocks);
    EXPECT_EQ(DecodeIntoExactOutputs(stream), stream.content);
  }
}

// Enough symbols for every model to be rescaled many times and rebuilt (the fourth rescale, then
// every 50th): a decoder whose rescale or rebuild differs loses the stream.
TEST(QuantumRoundTrip, LongMixedStreamThroughRescalesAndRebuilds) {
  const std::vector<uint8_t> noise = PseudoRandomBytes(200000, 5);
  std::vector<Token> tokens;
  uint32_t total = 0;
  for (size_t at = 0; at + 4 < noise.size(); at += 4) {
    Token token = Literal(noise[at]);
    const unsigned kind = noise[at + 1] % 4;
    if (total > 4096 && kind > 0) {
      const uint32_t length = kind == 1 ? 3 : kind == 2 ? 4 : 5 + noise[at + 2] % 255;
      const uint32_t reach = std::min<uint32_t>(total, MaxDistanceFor(length, 16));
      token = Match(length, 1 + (static_cast<uint32_t>(noise[at + 2]) << 8 | noise[at + 3]) % reach);
    }
    tokens.push_back(token);
    total += token.length == 0 ? 1 : token.length;
  }
  const std::vector<std::vector<Token>> blocks = SplitIntoBlocks(tokens);
  const CStream stream = EncodeStream(16, blocks);
  for (size_t model = 0; model < stream.rebuildsPerModel.size(); ++model) {
    ASSERT_GE(stream.rebuildsPerModel[model], 1u) << "model " << model << " never rebuilt";
  }
  ASSERT_GE(stream.rebuildsPerModel[0], 2u) << "the selector should reach a rebuild after the first";
  CCallbackScope scope;
  const CDecodeResult result = DecodeStream(scope.Get(), stream);
  ASSERT_EQ(result.status, METHOD_OK) << "block " << result.failedBlock;
  EXPECT_EQ(result.output, stream.content);
}

// For each window size: matches at the farthest distance each position model can code, reaching back
// across blocks (and, for the small windows, across the window's wrap), and a short last block.
TEST(QuantumRoundTrip, FarthestMatchesForEveryWindowSize) {
  for (unsigned exponent = 10; exponent <= 21; ++exponent) {
    SCOPED_TRACE(exponent);
    const uint32_t window = 1u << exponent;
    // A window's worth of history pieced together from random earlier stretches, so that a match
    // from the wrong distance copies other bytes.
    const std::vector<uint8_t> noise = PseudoRandomBytes(2 * window / 259 + 1024, exponent);
    std::vector<Token> history;
    for (size_t at = 0; at < 512; ++at) history.push_back(Literal(noise[at]));
    uint32_t size = 512;
    for (size_t at = 512; size < window; at += 2, size += 259) {
      const uint32_t reach = std::min(size, MaxDistanceFor(259, exponent));
      history.push_back(Match(259, 1 + (static_cast<uint32_t>(noise[at]) << 8 | noise[at + 1]) * 97 % reach));
    }
    std::vector<std::vector<Token>> blocks = SplitIntoBlocks(history);
    std::vector<Token> far;
    for (uint32_t length : {3u, 4u, 5u, 259u}) {
      far.push_back(Match(length, std::min(window, MaxDistanceFor(length, exponent))));
    }
    far.push_back(Match(100, window));
    far.push_back(Literal('!'));
    blocks.push_back(far);
    const CStream stream = EncodeStream(exponent, blocks);
    CCallbackScope scope;
    const CDecodeResult result = DecodeStream(scope.Get(), stream);
    ASSERT_EQ(result.status, METHOD_OK) << "block " << result.failedBlock;
    EXPECT_EQ(result.output, stream.content);
  }
}

TEST(QuantumRoundTrip, TextThroughSmallAndLargeWindows) {
  const std::vector<uint8_t> text = SampleText(300000, 11);
  for (unsigned exponent : {10u, 15u, 21u}) {
    SCOPED_TRACE(exponent);
    const CStream stream = EncodeData(exponent, text);
    CCallbackScope scope;
    const CDecodeResult result = DecodeStream(scope.Get(), stream);
    ASSERT_EQ(result.status, METHOD_OK) << "block " << result.failedBlock;
    EXPECT_EQ(result.output, text);
  }
}

TEST(QuantumStream, ResetStartsAFreshStream) {
  const CStream stream = EncodeData(15, SampleText(100000, 3));
  CCallbackScope scope;
  void* context = nullptr;
  ASSERT_EQ(QuantumMethod.create(scope.Get(), 15, 0, &context), METHOD_OK);
  const CDecodeResult first = DecodeBlocks(context, stream.blocks);
  ASSERT_EQ(first.status, METHOD_OK);
  // Without a reset the models and window of the finished stream would garble the first block again.
  const std::vector<CBlock> firstBlock(stream.blocks.begin(), stream.blocks.begin() + 1);
  const CDecodeResult garbled = DecodeBlocks(context, firstBlock);
  EXPECT_TRUE(garbled.status != METHOD_OK ||
              garbled.output != std::vector<uint8_t>(first.output.begin(), first.output.begin() + 32768));
  ASSERT_EQ(QuantumMethod.reset(context), METHOD_OK);
  const CDecodeResult again = DecodeBlocks(context, stream.blocks);
  ASSERT_EQ(again.status, METHOD_OK);
  EXPECT_EQ(again.output, stream.content);
  EXPECT_EQ(QuantumMethod.destroy(context), METHOD_OK);
}

// The models and window position are process-wide: a second Quantum context takes them over, and the
// first then fails its blocks instead of decoding with the other stream's state, until it is reset.
TEST(QuantumStream, ContextThatLostTheSharedStateFailsUntilReset) {
  const CStream stream = EncodeData(15, SampleText(70000, 4));
  CCallbackScope scope;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(QuantumMethod.create(scope.Get(), 15, 0, &first), METHOD_OK);
  ASSERT_EQ(DecodeBlocks(first, {stream.blocks[0]}).status, METHOD_OK);
  ASSERT_EQ(QuantumMethod.create(scope.Get(), 15, 0, &second), METHOD_OK);
  EXPECT_EQ(DecodeBlocks(first, {stream.blocks[1]}).status, METHOD_BAD_DATA);
  const CDecodeResult bySecond = DecodeBlocks(second, stream.blocks);
  ASSERT_EQ(bySecond.status, METHOD_OK);
  EXPECT_EQ(bySecond.output, stream.content);
  EXPECT_EQ(QuantumMethod.destroy(second), METHOD_OK);
  ASSERT_EQ(QuantumMethod.reset(first), METHOD_OK);
  const CDecodeResult byFirst = DecodeBlocks(first, stream.blocks);
  ASSERT_EQ(byFirst.status, METHOD_OK);
  EXPECT_EQ(byFirst.output, stream.content);
  EXPECT_EQ(QuantumMethod.destroy(first), METHOD_OK);
}

TEST(QuantumHostile, BlocksThatCannotBeDecodedFail) {
  const std::vector<Token> literals{Literal('a'), Literal('b'), Literal('c'), Literal('d')};
  const struct {
    const char* what;
    std::vector<std::vector<Token>> blocks;
    uint32_t askedSize;  // 0: the block's own size
  } cases[] = {
      {"match before the stream's start", {{Literal('a'), Match(3, 2)}}, 0},
      {"match reaching before the stream's start from a later block", {literals, {Match(10, 5)}}, 0},
      {"match running past the block's end", {{Literal('a'), Match(200, 1)}}, 100},
      {"more output asked than a block holds", {{Literal('a'), Match(259, 1)}}, 32769},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.what);
    CStream stream = EncodeStream(16, entry.blocks);
    if (entry.askedSize != 0) stream.blocks.back().size = entry.askedSize;
    CCallbackScope scope;
    const CDecodeResult result = DecodeStream(scope.Get(), stream);
    EXPECT_EQ(result.status, METHOD_BAD_DATA);
    EXPECT_EQ(result.failedBlock, stream.blocks.size() - 1);
  }
}

TEST(QuantumHostile, TruncatedBlockFails) {
  CStream stream = EncodeData(16, SampleText(20000, 8));
  ASSERT_EQ(stream.blocks.size(), 1u);
  stream.blocks[0].stored.resize(stream.blocks[0].stored.size() - 4);
  CCallbackScope scope;
  EXPECT_EQ(DecodeStream(scope.Get(), stream).status, METHOD_BAD_DATA);
}

// Arbitrary bytes decode to something or fail; they never read or write outside the buffers
// (the sanitizers watch) and never run on.
TEST(QuantumHostile, ArbitraryInputEndsCleanly) {
  CCallbackScope scope;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    const unsigned exponent = 10 + seed % 12;
    const std::vector<uint8_t> input = PseudoRandomBytes(1 + seed * 37 % 3000, seed);
    void* context = nullptr;
    ASSERT_EQ(QuantumMethod.create(scope.Get(), exponent, 0, &context), METHOD_OK);
    std::vector<uint8_t> output(32768);
    const uint8_t* bytes = nullptr;
    uint32_t produced = 0;
    for (int block = 0; block < 3; ++block) {
      const int status =
          QuantumMethod.decompress(context, input.data(), static_cast<uint32_t>(input.size()), output.data(),
                                   static_cast<uint32_t>(output.size()), true, &bytes, &produced);
      ASSERT_TRUE(status == METHOD_OK || status == METHOD_BAD_DATA) << status;
      EXPECT_EQ(produced, status == METHOD_OK ? output.size() : 0u);
    }
    EXPECT_EQ(QuantumMethod.destroy(context), METHOD_OK);
  }
}

}  // namespace
