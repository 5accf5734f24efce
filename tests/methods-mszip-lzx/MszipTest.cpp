// MSZIP through its method slot: "CK" blocks of raw Deflate, each able to refer back into the
// folder's previous 32768 bytes. Streams come from zlib (raw Deflate, previous data as preset
// dictionary), hostile ones from a small bit writer.
#include "MethodHarness.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace cab::test {
namespace {

constexpr uint32_t BLOCK = 32768;

// Text that compresses the way real files do: words repeat at every distance.
Bytes MakeText(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"cabinet ", "folder ", "block ",   "window ",   "offset ", "history\n",
                                      "length ",  "tree ",   "literal ", "distance ", "stream ", "MSZIP "};
  Bytes text;
  uint32_t state = seed;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    const char* word = WORDS[(state >> 16) % 12];
    text.insert(text.end(), word, word + std::char_traits<char>::length(word));
    if ((state >> 8) % 7 == 0) text.push_back(static_cast<uint8_t>('0' + (state >> 20) % 10));
  }
  text.resize(size);
  return text;
}

// One MSZIP block: "CK" and a raw Deflate stream of data, with dictionary as the preceding output.
Bytes CompressBlock(const Bytes& data, const Bytes& dictionary, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  if (!dictionary.empty()) {
    EXPECT_EQ(deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
  }
  Bytes out(2 + deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  out[0] = 'C';
  out[1] = 'K';
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data() + 2;
  stream.avail_out = static_cast<uInt>(out.size() - 2);
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(2 + stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A folder's blocks: each BLOCK bytes of data (the last one shorter), each with the history before it.
std::vector<Bytes> CompressFolder(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  std::vector<Bytes> blocks;
  for (size_t start = 0; start < data.size(); start += BLOCK) {
    const size_t end = std::min(data.size(), start + BLOCK);
    const size_t historyStart = start > BLOCK ? start - BLOCK : 0;
    blocks.push_back(CompressBlock(Bytes(data.begin() + start, data.begin() + end),
                                   Bytes(data.begin() + historyStart, data.begin() + start), level, strategy));
  }
  return blocks;
}

Bytes DecodeAll(CMethodContext& context, const std::vector<Bytes>& blocks) {
  Bytes all;
  Bytes block;
  for (const Bytes& input : blocks) {
    EXPECT_EQ(context.Decompress(input, BLOCK, &block), METHOD_OK);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

TEST(Mszip, FolderDecodesWithEveryDeflateBlockKind) {
  struct Case {
    const char* name;
    int level;
    int strategy;
  };
  const Case cases[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
                        {"fixed Huffman", 6, Z_FIXED},
                        {"dynamic Huffman", 9, Z_DEFAULT_STRATEGY},
                        {"runs", 6, Z_RLE}};
  const Bytes data = MakeText(3 * BLOCK + 1234, 7);
  for (const Case& c : cases) {
    CMethodContext context(MszipMethod, 0);
    ASSERT_EQ(context.CreateResult(), METHOD_OK);
    EXPECT_EQ(DecodeAll(context, CompressFolder(data, c.level, c.strategy)), data) << c.name;
  }
}

TEST(Mszip, BlockReferringToPreviousBlockNeedsItsHistory) {
  const Bytes data = MakeText(2 * BLOCK, 11);
  const std::vector<Bytes> blocks = CompressFolder(data);
  Bytes output;
  {
    CMethodContext context(MszipMethod, 0);
    EXPECT_EQ(DecodeAll(context, blocks), data);
  }
  // The same second block as the first block of a folder cannot produce the same bytes.
  CMethodContext fresh(MszipMethod, 0);
  const int result = fresh.Decompress(blocks[1], BLOCK, &output);
  EXPECT_TRUE(result != METHOD_OK || output != Bytes(data.begin() + BLOCK, data.end()));
}

TEST(Mszip, ResetStartsTheNextFolderWithoutHistory) {
  const Bytes first = MakeText(2 * BLOCK, 3);
  const Bytes second = MakeText(BLOCK + 500, 4);
  CMethodContext context(MszipMethod, 0);
  EXPECT_EQ(DecodeAll(context, CompressFolder(first)), first);
  ASSERT_EQ(context.Reset(), METHOD_OK);
  EXPECT_EQ(DecodeAll(context, CompressFolder(second)), second);
  // After another reset the first folder's second block has nothing to refer back to.
  ASSERT_EQ(context.Reset(), METHOD_OK);
  Bytes output;
  EXPECT_EQ(context.Decompress(CompressFolder(first)[1], BLOCK, &output), METHOD_BAD_DATA);
}

TEST(Mszip, ShortBlocksKeepTheLastFullWindowOfHistory) {
  // Blocks smaller than the window: history must span several of them.
  const Bytes data = MakeText(5 * 10000, 5);
  std::vector<Bytes> blocks;
  for (size_t start = 0; start < data.size(); start += 10000) {
    const size_t historyStart = start > BLOCK ? start - BLOCK : 0;
    blocks.push_back(CompressBlock(Bytes(data.begin() + start, data.begin() + start + 10000),
                                   Bytes(data.begin() + historyStart, data.begin() + start)));
  }
  CMethodContext context(MszipMethod, 0);
  EXPECT_EQ(DecodeAll(context, blocks), data);
}

// Deflate's bit order for hand-made streams.
class CDeflateWriter {
 public:
  CDeflateWriter() : m_bytes{'C', 'K'} {}
  CDeflateWriter& Bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (m_used == 0) m_bytes.push_back(0);
      m_bytes.back() = static_cast<uint8_t>(m_bytes.back() | (((value >> i) & 1) << m_used));
      m_used = (m_used + 1) % 8;
    }
    return *this;
  }
  // A fixed-Huffman code for a literal/length symbol (codes go most significant bit first).
  CDeflateWriter& Fixed(unsigned symbol) {
    uint32_t code = 0;
    unsigned length = 0;
    if (symbol < 144) {
      code = 0x30 + symbol;
      length = 8;
    } else if (symbol < 256) {
      code = 0x190 + symbol - 144;
      length = 9;
    } else if (symbol < 280) {
      code = symbol - 256;
      length = 7;
    } else {
      code = 0xC0 + symbol - 280;
      length = 8;
    }
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1, 1);
    return *this;
  }
  // A Huffman code of length bits, most significant bit first.
  CDeflateWriter& Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bits((code >> i) & 1, 1);
    return *this;
  }
  CDeflateWriter& Byte(uint8_t value) {
    m_used = 0;
    m_bytes.push_back(value);
    return *this;
  }
  Bytes Done() const { return m_bytes; }

 private:
  Bytes m_bytes;
  unsigned m_used = 0;
};

// Deflate's length and distance codes (base values and extra bits) for a hand-made match.
void WriteFixedMatch(CDeflateWriter& writer, uint32_t length, uint32_t distance) {
  static const uint16_t LENGTH_BASES[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint16_t DISTANCE_BASES[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                              33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  unsigned lengthCode = 28;
  while (LENGTH_BASES[lengthCode] > length) --lengthCode;
  const unsigned lengthExtra = lengthCode < 8 || lengthCode == 28 ? 0 : (lengthCode - 4) / 4;
  writer.Fixed(257 + lengthCode).Bits(length - LENGTH_BASES[lengthCode], lengthExtra);
  unsigned distanceCode = 29;
  while (DISTANCE_BASES[distanceCode] > distance) --distanceCode;
  const unsigned distanceExtra = distanceCode < 4 ? 0 : (distanceCode - 2) / 2;
  for (unsigned bit = 5; bit-- > 0;) writer.Bits((distanceCode >> bit) & 1, 1);  // fixed 5-bit code
  writer.Bits(distance - DISTANCE_BASES[distanceCode], distanceExtra);
}

TEST(Mszip, ShortDistancesRepeatTheirPeriodAtEveryLength) {
  // A hand-made fixed-code stream: 40 distinct literals, then a match for every distance of 1-40
  // and lengths around each copy width, the expected output built one byte at a time.
  CDeflateWriter writer;
  writer.Bits(1, 1).Bits(1, 2);
  Bytes expected;
  for (uint8_t byte = 0; byte < 40; ++byte) {
    writer.Fixed(byte);
    expected.push_back(byte);
  }
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    for (const uint32_t length : {3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 258u}) {
      if (expected.size() + length > BLOCK) break;
      WriteFixedMatch(writer, length, distance);
      for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
      writer.Fixed(static_cast<uint8_t>(distance + 100));
      expected.push_back(static_cast<uint8_t>(distance + 100));
    }
  }
  writer.Fixed(256);
  CMethodContext context(MszipMethod, 0);
  Bytes output;
  ASSERT_EQ(context.Decompress(writer.Done(), BLOCK, &output), METHOD_OK);
  EXPECT_EQ(output, expected);
}

TEST(Mszip, EveryLengthDecodesWithItsExtraBits) {
  // Hand-made fixed-code streams with a match of every length, at distance 20, each followed by a
  // literal. Lengths 3-114 have 7-bit codes whose extra bits (up to 4) are resolved in the same
  // look-up as the code; 115-257 have 8-bit codes with 4 or 5 extra bits, which are not; 258 has
  // none. Two blocks, as the lengths together make more than one.
  for (const auto& lengths : {std::pair<uint32_t, uint32_t>{3, 180}, std::pair<uint32_t, uint32_t>{181, 258}}) {
    CDeflateWriter writer;
    writer.Bits(1, 1).Bits(1, 2);
    Bytes expected;
    for (uint8_t byte = 1; byte <= 20; ++byte) {
      writer.Fixed(byte);
      expected.push_back(byte);
    }
    for (uint32_t length = lengths.first; length <= lengths.second; ++length) {
      WriteFixedMatch(writer, length, 20);
      for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - 20]);
      const auto literal = static_cast<uint8_t>(length * 7);
      writer.Fixed(literal);
      expected.push_back(literal);
    }
    writer.Fixed(256);
    CMethodContext context(MszipMethod, 0);
    Bytes output;
    ASSERT_EQ(context.Decompress(writer.Done(), BLOCK, &output), METHOD_OK) << lengths.first;
    EXPECT_EQ(output, expected) << lengths.first;
  }
}

TEST(Mszip, MalformedBlocksAreRefused) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Bytes good = CompressBlock(MakeText(5000, 1), {});
  Bytes noSignature = good;
  noSignature[1] = 'J';
  // A dynamic header followed by code-length codes: 18 (long zero run) is the only code there is
  // besides 0, each of length 1.
  auto dynamicHeader = [](unsigned literals, unsigned distances) {
    CDeflateWriter writer;
    writer.Bits(1, 1).Bits(2, 2).Bits(literals - 257, 5).Bits(distances - 1, 5).Bits(19 - 4, 4);
    // Order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15: give 18 and 0 length 1.
    for (unsigned i = 0; i < 19; ++i) writer.Bits((i == 2 || i == 3) ? 1 : 0, 3);
    return writer;
  };
  const Case cases[] = {
      {"missing CK", noSignature},
      {"block type 3", CDeflateWriter().Bits(1, 1).Bits(3, 2).Bits(0, 16).Done()},
      {"stored length without complement",
       CDeflateWriter().Bits(1, 1).Bits(0, 2).Byte(5).Byte(0).Byte(0).Byte(0).Done()},
      {"stored block past the input",
       CDeflateWriter().Bits(1, 1).Bits(0, 2).Byte(200).Byte(0).Byte(55).Byte(255).Byte(1).Done()},
      {"287 literal/length codes", dynamicHeader(287, 1).Bits(0, 20).Bits(0, 20).Done()},
      {"31 distance codes", dynamicHeader(257, 31).Bits(0, 20).Bits(0, 20).Done()},
      // Code 18 (bit 1) with 138 zeros, three times: 414 lengths for 258 announced.
      {"repeat past the announced count",
       dynamicHeader(257, 1).Bits(1, 1).Bits(127, 7).Bits(1, 1).Bits(127, 7).Bits(1, 1).Bits(127, 7).Done()},
      {"repeat of a previous length with none before",
       [] {
         CDeflateWriter writer;
         writer.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
         for (unsigned i = 0; i < 4; ++i) writer.Bits(i == 0 || i == 3 ? 1 : 0, 3);  // 16 and 0
         return writer.Bits(0, 1).Bits(0, 2).Bits(0, 30).Done();
       }()},
      {"over-subscribed code-length code",
       [] {
         CDeflateWriter writer;
         writer.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(19 - 4, 4);
         for (unsigned i = 0; i < 19; ++i) writer.Bits(1, 3);
         return writer.Bits(0, 20).Done();
       }()},
      {"literal code missing from an incomplete code",
       [] {
         // Code-length code: 0 and 8 of length 1; then 255 lengths of 8 (codes for symbols
         // 0..254 only) and zero lengths for 255, 256 and the one distance; the block then
         // starts with the all-ones code that no symbol has.
         CDeflateWriter writer;
         writer.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(5 - 4, 4);
         for (unsigned i = 0; i < 5; ++i) writer.Bits(i == 3 || i == 4 ? 1 : 0, 3);  // order 16 17 18 0 8
         for (unsigned i = 0; i < 255; ++i) writer.Bits(1, 1);                       // 8
         writer.Bits(0, 1).Bits(0, 1).Bits(0, 1);                                    // 0, 0, 0
         return writer.Bits(0xFF, 8).Bits(0xFF, 8).Done();
       }()},
      {"match before the folder's start",
       CDeflateWriter().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Bits(3, 5).Fixed(256).Done()},
      {"stream cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"fixed distance code 30",
       CDeflateWriter().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Bits(30, 5).Fixed(256).Done()},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    CMethodContext context(MszipMethod, 0);
    Bytes output;
    EXPECT_EQ(context.Decompress(c.input, BLOCK, &output), METHOD_BAD_DATA) << c.name;
  }
}

// "CK", a non-final stored Deflate block of a whole output block of 'x', then a final stored block
// holding tail.
Bytes FullBlockThen(const Bytes& tail) {
  CDeflateWriter writer;
  writer.Bits(0, 1).Bits(0, 2).Byte(0x00).Byte(0x80).Byte(0xFF).Byte(0x7F);
  for (uint32_t i = 0; i < BLOCK; ++i) writer.Byte('x');
  const auto length = static_cast<uint16_t>(tail.size());
  const auto complement = static_cast<uint16_t>(~length);
  writer.Bits(1, 1).Bits(0, 2);
  for (uint16_t field : {length, complement})
    writer.Byte(static_cast<uint8_t>(field)).Byte(static_cast<uint8_t>(field >> 8));
  for (uint8_t byte : tail) writer.Byte(byte);
  return writer.Done();
}

TEST(Mszip, TheStreamMustEndWhereTheBlockDoes) {
  CMethodContext context(MszipMethod, 0);
  Bytes output;
  // An empty final block after a full one is how a flushing encoder ends: the stream ends with the block.
  ASSERT_EQ(context.Decompress(FullBlockThen({}), BLOCK, &output), METHOD_OK);
  EXPECT_EQ(output, Bytes(BLOCK, 'x'));
  // One byte more has nowhere to go: the block is refused, not cut short at 32768 bytes.
  EXPECT_EQ(context.Decompress(FullBlockThen({'y'}), BLOCK, &output), METHOD_BAD_DATA);
  EXPECT_STREQ(context.FailureReason(), "stream goes on past the block's end");
  // The same with codes: a literal after the output is full.
  const Bytes text = MakeText(1000, 9);
  EXPECT_EQ(context.Decompress(CompressBlock(text, {}), 999, &output), METHOD_BAD_DATA);
  EXPECT_STREQ(context.FailureReason(), "stream goes on past the block's end");
}

TEST(Mszip, MatchPastTheWantedSizeIsRefused) {
  // 'a' then a 10-byte match at distance 1; only 5 bytes wanted is fine (stops early), but a
  // block whose final match overruns a full output cannot be right.
  const Bytes input = CDeflateWriter().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(264).Bits(0, 5).Fixed(256).Done();
  CMethodContext context(MszipMethod, 0);
  Bytes output;
  ASSERT_EQ(context.Decompress(input, BLOCK, &output), METHOD_OK);
  EXPECT_EQ(output, Bytes(11, 'a'));
  ASSERT_EQ(context.Reset(), METHOD_OK);
  EXPECT_EQ(context.Decompress(input, 5, &output), METHOD_BAD_DATA);
}

// "CK" and one final stored Deflate block of data.
Bytes StoredBlock(const Bytes& data) {
  CDeflateWriter writer;
  writer.Bits(1, 1).Bits(0, 2);
  const auto length = static_cast<uint16_t>(data.size());
  for (uint16_t field : {length, static_cast<uint16_t>(~length)})
    writer.Byte(static_cast<uint8_t>(field)).Byte(static_cast<uint8_t>(field >> 8));
  for (uint8_t byte : data) writer.Byte(byte);
  return writer.Done();
}

TEST(Mszip, MatchesReachTheFolderStartAndNoFurther) {
  // After a 300-byte block, one literal and a 5-byte match at distance 301 start at the folder's
  // first byte; 302 reaches before it. Twenty literals follow, so that the match is decoded with
  // input to spare when the whole block is wanted, and near the output's end when only 26 are.
  const Bytes first = MakeText(300, 21);
  auto second = [](uint32_t distance) {
    CDeflateWriter writer;
    writer.Bits(1, 1).Bits(1, 2).Fixed('x');
    WriteFixedMatch(writer, 5, distance);
    for (unsigned i = 0; i < 20; ++i) writer.Fixed('0' + i % 10);
    return writer.Fixed(256).Done();
  };
  Bytes expected{'x'};
  expected.insert(expected.end(), first.begin(), first.begin() + 5);
  for (unsigned i = 0; i < 20; ++i) expected.push_back(static_cast<uint8_t>('0' + i % 10));
  for (const uint32_t wanted : {BLOCK, 26u}) {
    CMethodContext context(MszipMethod, 0);
    Bytes output;
    ASSERT_EQ(context.Decompress(StoredBlock(first), BLOCK, &output), METHOD_OK);
    ASSERT_EQ(context.Decompress(second(301), wanted, &output), METHOD_OK) << wanted;
    EXPECT_EQ(output, expected) << wanted;
    ASSERT_EQ(context.Reset(), METHOD_OK);
    ASSERT_EQ(context.Decompress(StoredBlock(first), BLOCK, &output), METHOD_OK);
    EXPECT_EQ(context.Decompress(second(302), wanted, &output), METHOD_BAD_DATA) << wanted;
    EXPECT_STREQ(context.FailureReason(), "match reaches before the window") << wanted;
  }
}

TEST(Mszip, HistoryHoldsAcrossManyBlocksOfMixedSizes) {
  // Blocks of every kind of size, long enough a folder that the history moves many times; each
  // block refers back across the ones before it.
  const uint32_t sizes[] = {1, 10000, BLOCK, 777, BLOCK - 1, 2, 20000, BLOCK};
  const Bytes data = MakeText(400000, 22);
  std::vector<Bytes> blocks;
  size_t start = 0;
  for (unsigned i = 0; start < data.size(); ++i) {
    const size_t end = std::min(data.size(), start + sizes[i % 8]);
    const size_t historyStart = start > BLOCK ? start - BLOCK : 0;
    blocks.push_back(CompressBlock(Bytes(data.begin() + start, data.begin() + end),
                                   Bytes(data.begin() + historyStart, data.begin() + start)));
    start = end;
  }
  CMethodContext context(MszipMethod, 0);
  EXPECT_EQ(DecodeAll(context, blocks), data);
}

// The code lengths of a hand-made dynamic block: 258 literal/length codes (the byte values, the end
// code and length 3) and 3 distance codes (distances 1, 2 and 3).
struct CDynamicLengths {
  uint8_t literals[258];
  uint8_t distances[3];
};

// Lengths that give 'a' 'b' 256 257 the codes 00 01 10 11.
CDynamicLengths EvenLiteralCodes(uint8_t distance1, uint8_t distance2, uint8_t distance3) {
  CDynamicLengths lengths{};
  for (unsigned symbol : {97u, 98u, 256u, 257u}) lengths.literals[symbol] = 2;
  lengths.distances[0] = distance1;
  lengths.distances[1] = distance2;
  lengths.distances[2] = distance3;
  return lengths;
}

// A dynamic Deflate block header: every code length written on its own with a code-length code
// that gives 0-15 four bits each (the code is the length), so that the header is long, and two
// headers of the same counts differ only where their lengths do.
void WriteDynamicHeader(CDeflateWriter& writer, bool final, const CDynamicLengths& lengths) {
  writer.Bits(final ? 1 : 0, 1).Bits(2, 2).Bits(258 - 257, 5).Bits(3 - 1, 5).Bits(19 - 4, 4);
  for (unsigned i = 0; i < 19; ++i) writer.Bits(i < 3 ? 0 : 4, 3);  // order 16 17 18, then 0-15
  for (uint8_t length : lengths.literals) writer.Code(length, 4);
  for (uint8_t length : lengths.distances) writer.Code(length, 4);
}

// 'a', 'b', a match of 3 whose distance code is 1 (distance 2 when distance codes 0 and 1 have one
// bit each, 3 when codes 0 and 2 do), then the end code; literal codes as EvenLiteralCodes gives them.
void WriteMatchAfterAB(CDeflateWriter& writer) { writer.Code(0, 2).Code(1, 2).Code(3, 2).Code(1, 1).Code(2, 2); }

Bytes DynamicBlock(const CDynamicLengths& lengths) {
  CDeflateWriter writer;
  WriteDynamicHeader(writer, true, lengths);
  WriteMatchAfterAB(writer);
  return writer.Done();
}

TEST(Mszip, RepeatedCodeLengthsDecodeWithTheirOwnTables) {
  // A and B differ only in their last two distance lengths, at the end of a header of over a
  // thousand bits, so the same data bits mean "copy from 2 back" under A and "from 3 back" under B.
  const CDynamicLengths a = EvenLiteralCodes(1, 1, 0);
  const CDynamicLengths b = EvenLiteralCodes(1, 0, 1);
  // The second block holds two Deflate blocks of A, the second header at a bit offset of its own.
  CDeflateWriter twoBlocks;
  WriteDynamicHeader(twoBlocks, false, a);
  WriteMatchAfterAB(twoBlocks);
  WriteDynamicHeader(twoBlocks, true, a);
  WriteMatchAfterAB(twoBlocks);
  struct Step {
    Bytes input;
    const char* expected;
  };
  // Under B the match copies the previous block's last byte and "ab".
  const Step steps[] = {{DynamicBlock(a), "ababa"},
                        {twoBlocks.Done(), "ababaababa"},
                        {DynamicBlock(b), "abaab"},
                        {DynamicBlock(a), "ababa"}};
  CMethodContext context(MszipMethod, 0);
  for (const Step& step : steps) {
    Bytes output;
    ASSERT_EQ(context.Decompress(step.input, BLOCK, &output), METHOD_OK) << step.expected;
    EXPECT_EQ(std::string(output.begin(), output.end()), step.expected);
  }
}

TEST(Mszip, TablesOfARefusedHeaderAreNotTakenForThePreviousOne) {
  // The refused header's literal code is whole and different ('a' 0, 'b' 10, 256 110, 257 111); its
  // distance code, three codes of one bit, is not. Its literal table is built before the distance
  // code is found wrong.
  CDynamicLengths refused = EvenLiteralCodes(1, 1, 1);
  refused.literals[97] = 1;
  refused.literals[98] = 2;
  refused.literals[256] = 3;
  refused.literals[257] = 3;
  const Bytes a = DynamicBlock(EvenLiteralCodes(1, 1, 0));
  CMethodContext context(MszipMethod, 0);
  Bytes output;
  ASSERT_EQ(context.Decompress(a, BLOCK, &output), METHOD_OK);
  EXPECT_EQ(context.Decompress(DynamicBlock(refused), BLOCK, &output), METHOD_BAD_DATA);
  EXPECT_STREQ(context.FailureReason(), "tree lengths oversubscribed");
  ASSERT_EQ(context.Decompress(a, BLOCK, &output), METHOD_OK);
  EXPECT_EQ(std::string(output.begin(), output.end()), "ababa");
}

TEST(Mszip, SlotAnswersAndChecksItsContext) {
  uint32_t size = 0;
  for (uint32_t asked : {0u, 1u, BLOCK, BLOCK + 1}) {
    ASSERT_EQ(MszipMethod.querySize(asked, 0, &size), METHOD_OK);
    EXPECT_EQ(size, BLOCK + 12);
  }
  uint32_t notAContext[64] = {0x4349444C};  // LZX's tag
  uint8_t byte = 0;
  const uint8_t* bytes = nullptr;
  uint32_t produced = 0;
  EXPECT_EQ(MszipMethod.decompress(notAContext, &byte, 1, &byte, 1, true, &bytes, &produced), METHOD_BAD_CONTEXT);
  EXPECT_EQ(MszipMethod.reset(notAContext), METHOD_BAD_CONTEXT);
  EXPECT_EQ(MszipMethod.destroy(notAContext), METHOD_BAD_CONTEXT);
  CMemoryCallbacks::RefuseAfter(0);
  {
    CMethodContext context(MszipMethod, 0);
    EXPECT_EQ(context.CreateResult(), METHOD_OUT_OF_MEMORY);
  }
  CMemoryCallbacks::RefuseAfter(-1);
  EXPECT_EQ(CMemoryCallbacks::LiveBlocks(), 0);
}

}  // namespace
}  // namespace cab::test
