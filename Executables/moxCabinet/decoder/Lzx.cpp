// LZX as cabinets store it: one call per data block, each block's input a fresh run of 16-bit
// little-endian words (the encoder realigns its bitstream at every 32768 bytes of output), while the
// window, the trees, the current LZX block and the repeated offsets carry on across calls within a
// folder.
#include "BaselineForms.h"
#include "ByteOrder.h"
#include "LzxCallTranslation.h"
#include "LzxFormat.h"
#include "LzxHuffmanTable.h"
#include "MethodSlot.h"
#include "ProcessorForms.h"

#include <cstring>
#include <new>

namespace cab {
namespace {

constexpr uint32_t LZX_TAG = 0x4349444C;  // "LDIC"
constexpr uint32_t LZX_INPUT_SLACK = 6144;
constexpr uint32_t LZX_INPUT_CAPACITY = MAX_BLOCK_OUTPUT + LZX_INPUT_SLACK;
constexpr uint32_t SWAPPED_PADDING = 1 + 8;  // an odd last byte's word, and one load's zero bytes
// The bytes are kept as a ring one frame longer than the window. A match may then be copied in whole
// 16-byte pieces, at least two: what they write past the match's end lies either beyond the ring, in
// the allocation's last COPY_OVERRUN bytes, or ahead of the position in the ring, among bytes older
// than the window that no offset can reach. And since the ring holds a whole number of frames, which
// start at multiples of 32768 in the stream, a frame lies in one piece in the ring and can be handed
// out from there. Matches copy around the ring's end explicitly.
constexpr uint32_t COPY_PIECE = 16;
constexpr uint32_t COPY_OVERRUN = 2 * COPY_PIECE;  // at most this much less one byte past a match
// Matches of at most SHORT_MATCH bytes, most of them, are copied in four 8-byte pieces whatever
// their offset from 8 on: one path for most matches, in place of a choice by offset that the
// processor often guesses wrong.
constexpr uint32_t SHORT_COPY_PIECE = 8;
constexpr uint32_t SHORT_MATCH = COPY_OVERRUN;
constexpr uint32_t RING_EXTRA = MAX_BLOCK_OUTPUT;  // the ring's length beyond the window: one frame
// What a block may leave of its coded data unread: the encoder pads each frame to a 16-bit word.
constexpr uint32_t UNREAD_BITS_LIMIT = 16;
constexpr unsigned LZX_BLOCK_NONE = 0;  // no block under way: the next bits are a block header

// Secondary room for any complete code: a secondary table of S bits holds at least S + 1 codes, so
// the symbols bound the room (main: 656 symbols, at most 32 entries per 6 codes; length: 249 symbols,
// at most 64 entries per 7 codes). Only incomplete, hostile codes can need more, and are refused.
using CMainTable = CLzxHuffmanTable<11, (1u << 11) + 4096, LZX_MAX_MAIN_SYMBOLS>;
using CLengthTable = CLzxHuffmanTable<10, (1u << 10) + 4096, LZX_LENGTH_SYMBOLS>;
using CAlignedTable = CLzxHuffmanTable<7, (1u << 7), LZX_ALIGNED_SYMBOLS>;
using CPretreeTable = CLzxHuffmanTable<8, (1u << 8) + 2048, LZX_PRETREE_SYMBOLS>;

// Table entries keep a match symbol's count of verbatim offset bits beside the symbol, so that the
// offset's bits are taken without a look-up after the code's.
constexpr unsigned ENTRY_EXTRA_SHIFT = 8;
constexpr uint32_t ENTRY_EXTRA_MASK = 0x1F;
// A literal's main entry has its top bit set, above the symbol, so that one sign test tells a literal
// from a match, a link to a secondary table or a missing code.
constexpr uint32_t LITERAL_ENTRY_FLAG = 0x80000000;

bool IsLiteralEntry(uint32_t entry) { return static_cast<int32_t>(entry) < 0; }

// All ones for true, for choosing between values without a branch where the choice follows the data
// unpredictably.
uint32_t MaskOf(bool condition) { return 0u - static_cast<uint32_t>(condition); }

struct CEntryPayloads {
  uint32_t symbols[LZX_MAX_MAIN_SYMBOLS];
};

constexpr CEntryPayloads MakeMainPayloads() {
  CEntryPayloads payloads{};
  for (uint32_t symbol = 0; symbol < LZX_MAX_MAIN_SYMBOLS; ++symbol) {
    const bool literal = symbol < LZX_LITERAL_SYMBOLS;
    const uint32_t extra = literal ? 0 : LZX_POSITION_SLOTS.extraBits[(symbol - LZX_LITERAL_SYMBOLS) >> 3];
    payloads.symbols[symbol] = (literal ? LITERAL_ENTRY_FLAG : 0) | (symbol << 16) | (extra << ENTRY_EXTRA_SHIFT);
  }
  return payloads;
}

constexpr CEntryPayloads MakeSymbolPayloads() {
  CEntryPayloads payloads{};
  for (uint32_t symbol = 0; symbol < LZX_MAX_MAIN_SYMBOLS; ++symbol) payloads.symbols[symbol] = symbol << 16;
  return payloads;
}

constexpr CEntryPayloads MAIN_PAYLOADS = MakeMainPayloads();
// The other trees' entries hold just the symbol.
constexpr CEntryPayloads SYMBOL_PAYLOADS = MakeSymbolPayloads();

// The decode loop without per-symbol checks of the frame's end runs while the frame has room for
// what one of its steps writes at most: two literals and the longest match.
constexpr uint32_t FAST_LOOP_ROOM = 2 + LZX_MAX_MATCH;

struct CLzxContext {
  uint32_t tag;
  DecoderCallbacks callbacks;
  uint8_t* window;
  uint32_t windowSize;
  uint32_t ringSize;  // windowSize + RING_EXTRA: where the position wraps
  unsigned positionSlots;
  bool bmi2;  // the decode loop's form: chosen from the processor when the context is created

  // Stream state, cleared by a reset.
  uint32_t windowPosition;
  uint32_t windowFilled;  // bytes of the window written since the reset, at most windowSize
  uint32_t streamPosition;
  uint32_t blocksProduced;
  bool headerRead;
  uint32_t translationSize;
  uint32_t repeatedOffsets[3];
  unsigned blockType;
  uint32_t blockRemaining;
  bool blockSizeOdd;
  uint32_t pendingLength;  // rest of a match that ran past the end of the previous call
  uint32_t pendingOffset;
  bool previousLeftCodedData;  // the last block, if it was not the folder's last, ended early
  const char* failure;         // why the last call failed
  uint8_t swappedInput[LZX_INPUT_CAPACITY + SWAPPED_PADDING];
  uint8_t mainLengths[LZX_MAX_MAIN_SYMBOLS];
  uint8_t lengthLengths[LZX_LENGTH_SYMBOLS];

  CMainTable mainTable;
  CLengthTable lengthTable;
  CAlignedTable alignedTable;
  CPretreeTable pretreeTable;
};

// The coded bytes with the two bytes of every 16-bit word swapped, so that the stream reads most
// significant bit first byte after byte. An odd last byte is the low half of a word whose high half
// is zero. Zero bytes follow, so that a whole 64-bit load may start anywhere up to the input's end.
void SwapWordBytes(const uint8_t* input, uint32_t size, uint8_t* swapped) {
  uint32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t words;
    std::memcpy(&words, input + i, sizeof(words));
    words = ((words & 0x00FF00FF00FF00FFull) << 8) | ((words >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(swapped + i, &words, sizeof(words));
  }
  for (; i + 2 <= size; i += 2) {
    swapped[i] = input[i + 1];
    swapped[i + 1] = input[i];
  }
  if (i < size) {
    swapped[i] = 0;
    swapped[i + 1] = input[i];
    i += 2;
  }
  std::memset(swapped + i, 0, 8);
}

// Written out byte by byte, which compilers turn into one load and a byte swap.
uint64_t ReadBigEndian64(const uint8_t* bytes) {
  return uint64_t{bytes[0]} << 56 | uint64_t{bytes[1]} << 48 | uint64_t{bytes[2]} << 40 | uint64_t{bytes[3]} << 32 |
         uint64_t{bytes[4]} << 24 | uint64_t{bytes[5]} << 16 | uint64_t{bytes[6]} << 8 | uint64_t{bytes[7]};
}

// Bits come most significant first out of 16-bit little-endian words. Reading past the input yields
// zero bits; Overrun tells whether any of them were used.
class CLzxBitReader {
 public:
  // swapped: the input as SwapWordBytes leaves it; the raw input serves uncompressed bytes.
  CLzxBitReader(const uint8_t* input, uint8_t* swapped, uint32_t size)
      : m_input(input), m_swapped(swapped), m_size(size) {}

  // Leaves at least 56 bits in the buffer: a match's codes and offset bits, or three literal codes.
  DECODER_IN_EACH_FORM void Refill() {
    if (CanRefillWhole()) {
      RefillWhole();
      return;
    }
    // Past the input's end the bits are zero: only the count moves on.
    m_position += (63 - m_count) >> 3;
    m_count |= 56;
  }

  bool CanRefillWhole() const { return m_position <= m_size; }

  // Without a branch on the count: eight bytes are loaded whatever the count, and the bits below it
  // that the byte count does not take are loaded again by the next refill, to the same positions.
  DECODER_IN_EACH_FORM void RefillWhole() {
    m_buffer |= ReadBigEndian64(m_swapped + m_position) >> m_count;
    m_position += (63 - m_count) >> 3;
    m_count |= 56;
  }

  bool Holds(unsigned bits) const { return m_count >= bits; }
  DECODER_IN_EACH_FORM uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(m_buffer >> (64 - bits)); }
  DECODER_IN_EACH_FORM void Skip(unsigned bits) {
    m_buffer <<= bits;
    m_count -= bits;
  }
  // At most 17 bits after a refill; 0 bits read as 0.
  DECODER_IN_EACH_FORM uint32_t Read(unsigned bits) {
    const uint32_t value = static_cast<uint32_t>((m_buffer >> 1) >> (63 - bits));
    Skip(bits);
    return value;
  }
  uint32_t ReadRefilled(unsigned bits) {
    Refill();
    return Read(bits);
  }

  template <typename TTable>
  DECODER_IN_EACH_FORM bool Decode(const TTable& table, unsigned* symbol) {
    uint32_t entry = 0;
    if (!DecodeEntry(table, &entry)) return false;
    *symbol = entry >> 16;
    return true;
  }

  // The leaf entry of the next code, its bits consumed.
  template <typename TTable>
  DECODER_IN_EACH_FORM bool DecodeEntry(const TTable& table, uint32_t* leaf) {
    uint32_t entry = PeekEntry(table);
    if ((entry & LZX_ENTRY_LEAF) == 0 && !FollowLink(table, &entry)) return false;
    Skip(entry & HUFFMAN_SHIFT_MASK);
    *leaf = entry;
    return true;
  }

  // The primary entry of the next code, nothing consumed.
  template <typename TTable>
  DECODER_IN_EACH_FORM uint32_t PeekEntry(const TTable& table) const {
    return table.entries[Peek(TTable::PRIMARY_BITS)];
  }

  // For a primary entry that is no leaf: takes the primary index's bits and gives the leaf of the
  // secondary table, its own bits not yet consumed; false for a code the tree lacks.
  template <typename TTable>
  DECODER_IN_EACH_FORM bool FollowLink(const TTable& table, uint32_t* entry) {
    if ((*entry & HUFFMAN_LINK) == 0) return false;
    Skip(TTable::PRIMARY_BITS);
    *entry = table.entries[(*entry >> 16) + Peek(*entry & HUFFMAN_LENGTH_MASK)];
    return (*entry & LZX_ENTRY_LEAF) != 0;
  }

  bool Overrun() const { return ConsumedBits() > uint64_t{m_size} * 8; }
  uint64_t UnreadBits() const { return Overrun() ? 0 : uint64_t{m_size} * 8 - ConsumedBits(); }

  // Moves to the next 16-bit boundary, skipping a whole word when already on one.
  void AlignToWord() {
    const unsigned partial = static_cast<unsigned>(m_count - m_position * 8) % 16;
    Skip(partial != 0 ? partial : 16);
  }

  // Raw bytes from the current (word-aligned) position: up to wanted of them.
  uint32_t TakeBytes(uint32_t wanted, const uint8_t** bytes) {
    const uint32_t start = static_cast<uint32_t>(ConsumedBits() / 8);
    const uint32_t available = start < m_size ? m_size - start : 0;
    const uint32_t count = wanted < available ? wanted : available;
    *bytes = m_input + (start < m_size ? start : m_size);
    m_position = start + count;
    m_buffer = 0;
    m_count = 0;
    // Bits read from an odd end of the input are zero, not the odd last byte swapped behind it.
    if (m_position == m_size && (m_size & 1) != 0) m_swapped[m_size] = 0;
    return count;
  }

 private:
  uint64_t ConsumedBits() const { return uint64_t{m_position} * 8 - m_count; }

  const uint8_t* m_input;
  uint8_t* m_swapped;
  uint32_t m_size;
  uint32_t m_position = 0;
  uint64_t m_buffer = 0;
  unsigned m_count = 0;
};

// Why a block failed, as the user of a damaged cabinet reads it.
constexpr const char* CODED_BYTES_EXHAUSTED = "coded bytes exhausted";

const char* UnknownBlockTypeReason(unsigned type) {
  static const char* const REASONS[8] = {"block type 0", "", "", "", "block type 4", "block type 5", "block type 6",
                                         "block type 7"};
  return REASONS[type & 7];
}

class CFrameDecoder {
 public:
  CFrameDecoder(CLzxContext* context, const uint8_t* input, uint32_t inputSize)
      : m_context(context), m_bits(input, context->swappedInput, inputSize) {}

  // Decodes wanted bytes (one frame) into the window, from the window position on.
  bool Decode(uint32_t wanted) {
    CLzxContext* c = m_context;
    if (!c->headerRead && !ReadTranslationHeader()) return false;
    uint32_t left = wanted;
    while (left > 0) {
      const uint32_t roomToRingEnd = c->ringSize - c->windowPosition;
      uint32_t limit = left < roomToRingEnd ? left : roomToRingEnd;
      uint32_t produced = 0;
      if (c->pendingLength > 0) {
        produced = ContinuePendingMatch(limit);
      } else if (c->blockRemaining == 0) {
        if (!ReadBlockHeader()) return false;
        continue;
      } else {
        if (c->blockRemaining < limit) limit = c->blockRemaining;
        if (!DecodeBlockPart(limit, &produced)) return false;
      }
      Advance(produced);
      left -= produced;
    }
    // The encoder ends every match inside its frame: one that goes on belongs to no valid stream.
    if (c->pendingLength > 0) return Fail("match runs past the end of the block");
    return m_bits.Overrun() ? Fail(CODED_BYTES_EXHAUSTED) : true;
  }

  // Whole coded bits the frame did not use.
  uint64_t UnreadBits() const { return m_bits.UnreadBits(); }

 private:
  bool Fail(const char* reason) {
    m_context->failure = reason;
    return false;
  }

  bool ReadTranslationHeader() {
    CLzxContext* c = m_context;
    c->headerRead = true;
    c->translationSize = 0;
    if (m_bits.ReadRefilled(1) != 0) {
      const uint32_t high = m_bits.ReadRefilled(16);
      c->translationSize = (high << 16) | m_bits.ReadRefilled(16);
    }
    return m_bits.Overrun() ? Fail(CODED_BYTES_EXHAUSTED) : true;
  }

  void Advance(uint32_t produced) {
    CLzxContext* c = m_context;
    c->windowPosition += produced;
    if (c->windowPosition == c->ringSize) c->windowPosition = 0;
    const uint32_t filled = c->windowFilled + produced;
    c->windowFilled = filled < c->windowSize ? filled : c->windowSize;
  }

  bool ReadBlockHeader() {
    CLzxContext* c = m_context;
    const unsigned type = m_bits.ReadRefilled(3);
    const uint32_t high = m_bits.ReadRefilled(8);
    const uint32_t middle = m_bits.ReadRefilled(8);
    const uint32_t size = (high << 16) | (middle << 8) | m_bits.ReadRefilled(8);
    c->blockType = type;
    c->blockRemaining = size;
    c->blockSizeOdd = (size & 1) != 0;
    bool read = false;
    if (type == LZX_BLOCK_VERBATIM)
      read = ReadMainAndLengthTrees();
    else if (type == LZX_BLOCK_ALIGNED)
      read = ReadAlignedTree() && ReadMainAndLengthTrees();
    else if (type == LZX_BLOCK_UNCOMPRESSED)
      read = ReadUncompressedHeader();
    else
      Fail(UnknownBlockTypeReason(type));
    if (!read) c->blockType = LZX_BLOCK_NONE;
    if (read && m_bits.Overrun()) return Fail(CODED_BYTES_EXHAUSTED);
    return read;
  }

  bool ReadAlignedTree() {
    uint8_t lengths[LZX_ALIGNED_SYMBOLS];
    for (uint8_t& length : lengths) length = static_cast<uint8_t>(m_bits.ReadRefilled(3));
    if (m_context->alignedTable.Build(lengths, LZX_ALIGNED_SYMBOLS, LZX_MAX_ALIGNED_CODE_LENGTH,
                                      SYMBOL_PAYLOADS.symbols))
      return true;
    return Fail("aligned-offset tree lengths oversubscribed");
  }

  bool ReadMainAndLengthTrees() {
    CLzxContext* c = m_context;
    const unsigned mainSymbols = LZX_LITERAL_SYMBOLS + 8 * c->positionSlots;
    if (!ReadLengths(c->mainLengths, 0, LZX_LITERAL_SYMBOLS) ||
        !ReadLengths(c->mainLengths, LZX_LITERAL_SYMBOLS, mainSymbols)) {
      return false;
    }
    if (!c->mainTable.Build(c->mainLengths, mainSymbols, LZX_MAX_CODE_LENGTH, MAIN_PAYLOADS.symbols)) {
      return Fail("main tree lengths oversubscribed");
    }
    if (!ReadLengths(c->lengthLengths, 0, LZX_LENGTH_SYMBOLS)) return false;
    if (!c->lengthTable.Build(c->lengthLengths, LZX_LENGTH_SYMBOLS, LZX_MAX_CODE_LENGTH, SYMBOL_PAYLOADS.symbols)) {
      return Fail("length tree lengths oversubscribed");
    }
    return true;
  }

  // Code lengths from first to last, each coded through a pre-tree as a change of the length the
  // symbol had in the previous block.
  bool ReadLengths(uint8_t* lengths, unsigned first, unsigned last) {
    uint8_t pretreeLengths[LZX_PRETREE_SYMBOLS];
    for (uint8_t& length : pretreeLengths) length = static_cast<uint8_t>(m_bits.ReadRefilled(4));
    CPretreeTable& pretree = m_context->pretreeTable;
    if (!pretree.Build(pretreeLengths, LZX_PRETREE_SYMBOLS, LZX_MAX_PRETREE_CODE_LENGTH, SYMBOL_PAYLOADS.symbols)) {
      return Fail("pre-tree lengths oversubscribed");
    }
    // The reader lives in a local while the lengths are stored: stores of bytes may alias members.
    CLzxBitReader bits = m_bits;
    const char* failure = DecodeLengths(bits, pretree, lengths, first, last);
    m_bits = bits;
    if (failure != nullptr) return Fail(failure);
    return m_bits.Overrun() ? Fail(CODED_BYTES_EXHAUSTED) : true;
  }

  // Null when the lengths decoded, otherwise why not.
  static const char* DecodeLengths(CLzxBitReader& bits, const CPretreeTable& pretree, uint8_t* lengths, unsigned first,
                                   unsigned last) {
    unsigned index = first;
    while (index < last) {
      // The longest step: a code, a run's extra bit and the code of the run's change.
      if (!bits.Holds(2 * LZX_MAX_PRETREE_CODE_LENGTH + 1)) bits.Refill();
      unsigned symbol = 0;
      if (!bits.Decode(pretree, &symbol)) return "pre-tree code not in the tree";
      if (symbol <= 16) {
        lengths[index] = ChangedLength(lengths[index], symbol);
        ++index;
        continue;
      }
      unsigned run = 0;
      uint8_t value = 0;
      if (symbol == 17) {
        run = 4 + bits.Read(4);
      } else if (symbol == 18) {
        run = 20 + bits.Read(5);
      } else {
        run = 4 + bits.Read(1);
        unsigned change = 0;
        if (!bits.Decode(pretree, &change) || change > 16) return "pre-tree code not in the tree";
        value = ChangedLength(lengths[index], change);
      }
      if (run > last - index) return "tree lengths overrun";
      std::memset(lengths + index, value, run);
      index += run;
    }
    return nullptr;
  }

  // A pre-tree symbol of 0-16 lowers the length it follows by that much, modulo 17.
  static uint8_t ChangedLength(uint8_t previous, unsigned change) {
    const unsigned length = previous + 17 - change;
    return static_cast<uint8_t>(length >= 17 ? length - 17 : length);
  }

  bool ReadUncompressedHeader() {
    m_bits.AlignToWord();
    const uint8_t* bytes = nullptr;
    if (m_bits.TakeBytes(12, &bytes) != 12) return Fail(CODED_BYTES_EXHAUSTED);
    for (unsigned i = 0; i < 3; ++i) m_context->repeatedOffsets[i] = ReadU32(bytes + 4 * i);
    return true;
  }

  uint32_t ContinuePendingMatch(uint32_t limit) {
    CLzxContext* c = m_context;
    const uint32_t count = c->pendingLength < limit ? c->pendingLength : limit;
    CopyMatch(c->pendingOffset, count);
    c->pendingLength -= count;
    c->blockRemaining -= count < c->blockRemaining ? count : c->blockRemaining;
    return count;
  }

  bool DecodeBlockPart(uint32_t limit, uint32_t* produced) {
    CLzxContext* c = m_context;
    bool decoded = false;
    if (c->blockType == LZX_BLOCK_UNCOMPRESSED) decoded = CopyUncompressed(limit, produced);
    if (c->blockType == LZX_BLOCK_VERBATIM) decoded = DecodeSymbols<false>(limit, produced);
    if (c->blockType == LZX_BLOCK_ALIGNED) decoded = DecodeSymbols<true>(limit, produced);
    c->blockRemaining -= *produced < c->blockRemaining ? *produced : c->blockRemaining;
    return decoded;
  }

  bool CopyUncompressed(uint32_t limit, uint32_t* produced) {
    CLzxContext* c = m_context;
    const uint8_t* bytes = nullptr;
    if (m_bits.TakeBytes(limit, &bytes) != limit) return Fail(CODED_BYTES_EXHAUSTED);
    std::memcpy(c->window + c->windowPosition, bytes, limit);
    *produced = limit;
    if (limit == c->blockRemaining && c->blockSizeOdd) {
      const uint8_t* padding = nullptr;
      m_bits.TakeBytes(1, &padding);
    }
    return true;
  }

  // The reader, the repeated offsets and the window's figures live in locals while decoding
  // symbols: the compiler cannot keep members in registers across stores of output bytes, which may
  // alias anything.
  template <bool kAligned>
  bool DecodeSymbols(uint32_t limit, uint32_t* produced) {
    CLzxContext* c = m_context;
    CLzxBitReader bits = m_bits;
    CRepeatedOffsets repeated = {{c->repeatedOffsets[0], c->repeatedOffsets[1], c->repeatedOffsets[2], 0}};
    uint32_t done = 0;
    const char* failure = DecodeSymbolRun<kAligned>(bits, repeated, limit, &done);
    m_bits = bits;
    for (unsigned i = 0; i < 3; ++i) c->repeatedOffsets[i] = repeated.queue[i];
    *produced = done;
    return failure == nullptr ? true : Fail(failure);
  }

  // The queue of offsets, latest first, and behind it room for the offset a match sends.
  struct CRepeatedOffsets {
    uint32_t queue[4];
  };

  struct CMatch {
    uint32_t length;
    uint32_t offset;
  };

  // Null when the run decoded, otherwise why it failed.
  template <bool kAligned>
  const char* DecodeSymbolRun(CLzxBitReader& bits, CRepeatedOffsets& repeated, uint32_t limit, uint32_t* produced) {
    uint32_t done = 0;
    const char* failure = m_context->bmi2 ? DecodeWhileRoomyForBmi2<kAligned>(bits, repeated, limit, &done)
                                          : DecodeWhileRoomyForBaseline<kAligned>(bits, repeated, limit, &done);
    if (failure != nullptr) return failure;
    return DecodeToLimit<kAligned>(bits, repeated, limit, done, produced);
  }

  // Each form is a function of its own, which takes the reader and the repeated offsets by
  // reference: they are copied into locals there, as the stores of output bytes would otherwise keep
  // them in memory.
  template <bool kAligned>
  DECODER_BMI2_FORM const char* DecodeWhileRoomyForBmi2(CLzxBitReader& bits, CRepeatedOffsets& repeated, uint32_t limit,
                                                        uint32_t* done) {
    return DecodeWhileRoomyInLocals<kAligned>(bits, repeated, limit, done);
  }
  template <bool kAligned>
  const char* DecodeWhileRoomyForBaseline(CLzxBitReader& bits, CRepeatedOffsets& repeated, uint32_t limit,
                                          uint32_t* done) {
    return DecodeWhileRoomyInLocals<kAligned>(bits, repeated, limit, done);
  }

  template <bool kAligned>
  DECODER_IN_EACH_FORM const char* DecodeWhileRoomyInLocals(CLzxBitReader& bits, CRepeatedOffsets& repeated,
                                                            uint32_t limit, uint32_t* done) {
    CLzxBitReader localBits = bits;
    CRepeatedOffsets localRepeated = repeated;
    const char* failure = DecodeWhileRoomy<kAligned>(localBits, localRepeated, limit, done);
    bits = localBits;
    repeated = localRepeated;
    return failure;
  }

  // Decodes from the run's start while the input holds a whole refill and the frame the longest
  // match, so that neither needs checking per symbol; produced: the bytes decoded.
  template <bool kAligned>
  DECODER_IN_EACH_FORM const char* DecodeWhileRoomy(CLzxBitReader& bits, CRepeatedOffsets& repeated, uint32_t limit,
                                                    uint32_t* produced) {
    const CLzxContext* c = m_context;
    const CMainTable& main = c->mainTable;
    uint8_t* const window = c->window;
    const uint32_t windowSize = c->windowSize;
    const uint32_t ringSize = c->ringSize;
    const uint32_t position = c->windowPosition;
    const uint32_t filled = c->windowFilled;
    uint8_t* const start = window + position;
    uint32_t done = 0;
    // One refill serves three literal codes. Each pass starts with the next code's
    // primary entry looked up; after a match that happens before the match is copied, so that the
    // look-up does not wait behind the copy's branches.
    uint32_t entry = 0;
    bool fast = StartFastStep(bits, main, done, limit, &entry);
    while (fast) {
      if (IsLiteralEntry(entry)) {
        start[done++] = TakeLiteral(bits, entry);
        entry = bits.PeekEntry(main);
        if (IsLiteralEntry(entry)) {
          start[done++] = TakeLiteral(bits, entry);
          entry = bits.PeekEntry(main);
          if (IsLiteralEntry(entry)) {
            start[done++] = TakeLiteral(bits, entry);
            fast = StartFastStep(bits, main, done, limit, &entry);
            continue;
          }
        }
      }
      if ((entry & LZX_ENTRY_LEAF) == 0) {
        if (!bits.FollowLink(main, &entry)) return "main code not in the tree";
        if (IsLiteralEntry(entry)) {
          start[done++] = TakeLiteral(bits, entry);
          fast = StartFastStep(bits, main, done, limit, &entry);
          continue;
        }
      }
      bits.Skip(entry & HUFFMAN_SHIFT_MASK);
      CMatch match{};
      if (const char* failure = DecodeMatch<kAligned>(*c, bits, repeated, entry, &match)) return failure;
      if (const char* failure = CheckOffset(match.offset, windowSize, filled + done)) return failure;
      const uint32_t matchPosition = position + done;
      done += match.length;
      fast = StartFastStep(bits, main, done, limit, &entry);
      CopyMatchInRing(window, ringSize, matchPosition, match);
    }
    *produced = done;
    return nullptr;
  }

  // Decodes the rest of the run, from done on, each symbol checked against the frame's end.
  template <bool kAligned>
  const char* DecodeToLimit(CLzxBitReader& bits, CRepeatedOffsets& repeated, uint32_t limit, uint32_t done,
                            uint32_t* produced) {
    const CLzxContext* c = m_context;
    const CMainTable& main = c->mainTable;
    uint8_t* const window = c->window;
    const uint32_t position = c->windowPosition;
    uint8_t* const start = window + position;
    uint32_t entry = 0;
    while (done < limit) {
      bits.Refill();
      if (!bits.DecodeEntry(main, &entry)) return "main code not in the tree";
      if (IsLiteralEntry(entry)) {
        start[done++] = static_cast<uint8_t>(entry >> 16);
        continue;
      }
      CMatch match{};
      if (const char* failure = DecodeMatch<kAligned>(*c, bits, repeated, entry, &match)) return failure;
      if (const char* failure = CheckOffset(match.offset, c->windowSize, c->windowFilled + done)) return failure;
      const uint32_t room = limit - done;
      const uint32_t now = match.length < room ? match.length : room;
      CopyMatchAt(window, c->ringSize, position + done, match.offset, now);
      done += now;
      if (now < match.length) {
        m_context->pendingLength = match.length - now;
        m_context->pendingOffset = match.offset;
      }
    }
    *produced = done;
    return nullptr;
  }

  // Whether the fast loop may take another step; if so the buffer is refilled and the next code's
  // primary entry looked up.
  DECODER_IN_EACH_FORM static bool StartFastStep(CLzxBitReader& bits, const CMainTable& main, uint32_t done,
                                                 uint32_t limit, uint32_t* entry) {
    if (done + FAST_LOOP_ROOM > limit || !bits.CanRefillWhole()) return false;
    bits.RefillWhole();
    *entry = bits.PeekEntry(main);
    return true;
  }

  DECODER_IN_EACH_FORM static uint8_t TakeLiteral(CLzxBitReader& bits, uint32_t entry) {
    bits.Skip(entry & HUFFMAN_SHIFT_MASK);
    return static_cast<uint8_t>(entry >> 16);
  }

  // The match whose main code (consumed) has the given entry, with the repeated offsets updated;
  // null when it decoded, otherwise why not. The trees are reached through the context the caller
  // keeps in a register: m_context would be loaded again after every store of output bytes.
  template <bool kAligned>
  DECODER_IN_EACH_FORM static const char* DecodeMatch(const CLzxContext& c, CLzxBitReader& bits,
                                                      CRepeatedOffsets& repeated, uint32_t entry, CMatch* match) {
    const unsigned symbol = (entry >> 16) - LZX_LITERAL_SYMBOLS;
    if (!bits.Holds(LZX_MAX_CODE_LENGTH)) bits.Refill();
    if (!DecodeLength(c.lengthTable, bits, symbol & 7, &match->length)) return "length code not in the tree";
    const unsigned slot = symbol >> 3;
    // The slots of the repeated offsets have no extra bits and bases 0-2: their offsets are formed
    // like any other, and then set aside without a branch. The most an offset takes: 14 verbatim
    // bits and an aligned code of 7, or 17 verbatim bits.
    if (!bits.Holds(14 + LZX_MAX_ALIGNED_CODE_LENGTH)) bits.Refill();
    const unsigned extra = (entry >> ENTRY_EXTRA_SHIFT) & ENTRY_EXTRA_MASK;
    uint32_t formatted = LZX_POSITION_SLOTS.base[slot];
    if (kAligned) {
      if (!AddAlignedOffsetBits(c.alignedTable, bits, extra, &formatted)) return "aligned-offset code not in the tree";
    } else {
      formatted += bits.Read(extra);
    }
    match->offset = UpdateRepeatedOffsets(repeated, slot, formatted - 2);
    return nullptr;
  }

  // In an aligned-offset block the slots with at least three extra bits send the lowest three as an
  // aligned-offset code after the others. Which slots do follows the data unpredictably, so the code
  // is looked up whatever the slot and taken or not without a branch. False for a missing code.
  DECODER_IN_EACH_FORM static bool AddAlignedOffsetBits(const CAlignedTable& table, CLzxBitReader& bits, unsigned extra,
                                                        uint32_t* formatted) {
    const uint32_t aligned = MaskOf(extra >= LZX_ALIGNED_MIN_EXTRA_BITS);
    const unsigned alignedBits = aligned & LZX_ALIGNED_MIN_EXTRA_BITS;
    *formatted += bits.Read(extra - alignedBits) << alignedBits;
    // The aligned tree's codes all fit its primary table: an entry is a leaf or a missing code.
    const uint32_t entry = bits.PeekEntry(table) & aligned;
    if ((aligned & ~entry & LZX_ENTRY_LEAF) != 0) return false;
    bits.Skip(entry & HUFFMAN_SHIFT_MASK);
    *formatted += entry >> 16;
    return true;
  }

  // A new offset (slot 3 on) goes to the front of the queue and pushes the others back; a repeated
  // one swaps places with the first. Which of the four it is follows the data unpredictably, so each
  // place of the queue takes its new value by index, without a branch. Returns the match's offset.
  DECODER_IN_EACH_FORM static uint32_t UpdateRepeatedOffsets(CRepeatedOffsets& repeated, unsigned slot,
                                                             uint32_t newOffset) {
    static constexpr uint8_t SECOND_SOURCE[4] = {1, 0, 1, 0};
    static constexpr uint8_t THIRD_SOURCE[4] = {2, 2, 0, 1};
    uint32_t* queue = repeated.queue;
    queue[3] = newOffset;
    const unsigned kind = slot < 3 ? slot : 3;
    const uint32_t offset = queue[kind];
    const uint32_t second = queue[SECOND_SOURCE[kind]];
    const uint32_t third = queue[THIRD_SOURCE[kind]];
    queue[0] = offset;
    queue[1] = second;
    queue[2] = third;
    return offset;
  }

  // The length header of a main symbol, with the length code it sends when it is the escape. Whether
  // it is follows the data unpredictably, so the code is looked up and taken or not without a branch.
  DECODER_IN_EACH_FORM static bool DecodeLength(const CLengthTable& table, CLzxBitReader& bits, unsigned header,
                                                uint32_t* length) {
    const uint32_t escape = MaskOf(header == LZX_LENGTH_HEADER_ESCAPE);
    uint32_t entry = bits.PeekEntry(table);
    if ((escape & ~entry & LZX_ENTRY_LEAF) != 0 && !bits.FollowLink(table, &entry)) return false;
    entry &= escape;
    bits.Skip(entry & HUFFMAN_SHIFT_MASK);
    *length = header + (entry >> 16) + LZX_MIN_MATCH;
    return true;
  }

  // Offsets from an uncompressed block's header are arbitrary; none may reach before the stream.
  DECODER_IN_EACH_FORM static const char* CheckOffset(uint32_t offset, uint32_t windowSize, uint32_t written) {
    const uint32_t reach = written < windowSize ? written : windowSize;
    if (offset - 1 < reach) return nullptr;  // one test for both: an offset of 0 wraps around
    if (offset == 0 || offset > windowSize) return "match offset outside the window";
    return "match reaches before the window";
  }

  void CopyMatch(uint32_t offset, uint32_t length) {
    CopyMatchAt(m_context->window, m_context->ringSize, m_context->windowPosition, offset, length);
  }

  // A match of the fast loop, whose target ends before the ring's end, most often copied in pieces
  // straight from its source: behind the target, or ahead of it in the ring's previous lap.
  DECODER_IN_EACH_FORM static void CopyMatchInRing(uint8_t* window, uint32_t ringSize, uint32_t position,
                                                   const CMatch& match) {
    const uint32_t source = position - match.offset + (ringSize & MaskOf(position < match.offset));
    if (match.offset >= SHORT_COPY_PIECE && source + match.length <= ringSize) {
      if (match.length <= SHORT_MATCH) {
        CopyShortMatch(window + position, window + source);
        return;
      }
      if (match.offset >= COPY_PIECE) {
        CopyPieces(window + position, window + source, match.length);
        return;
      }
    }
    CopyMatchAt(window, ringSize, position, match.offset, match.length);
  }

  // The target never runs past the ring's end; the source may wrap around it.
  static void CopyMatchAt(uint8_t* window, uint32_t ringSize, uint32_t position, uint32_t offset, uint32_t length) {
    uint8_t* target = window + position;
    if (offset <= position) {
      CopyFromBehind(target, offset, length);
      return;
    }
    // The source starts in the ring's previous lap, at least RING_EXTRA bytes after the target's
    // position there, so no piece reads what this match writes: its part up to the ring's end comes
    // first, and the rest is an ordinary match from the ring's start.
    const uint32_t source = position + ringSize - offset;
    const uint32_t toRingEnd = ringSize - source;
    const uint32_t first = length < toRingEnd ? length : toRingEnd;
    CopyPieces(target, window + source, first);
    if (first < length) CopyMatchAt(window, ringSize, position + first, offset, length - first);
  }

  static void CopyFromBehind(uint8_t* target, uint32_t offset, uint32_t length) {
    const uint8_t* source = target - offset;
    if (offset >= COPY_PIECE) {
      CopyPieces(target, source, length);
    } else if (offset == 1) {
      std::memset(target, *source, length);
    } else if (length > 32) {
      CopyRepeating(target, offset, length);
    } else if (offset >= 8) {
      for (uint32_t done = 0; done < length; done += 8) std::memcpy(target + done, source + done, 8);
    } else {
      for (uint32_t i = 0; i < length; ++i) target[i] = source[i];
    }
  }

  // A match of at most SHORT_MATCH bytes whose source lies at least a short piece behind the target
  // or anywhere ahead of it: short pieces, each reading bytes already final, with as many bytes past
  // the match as CopyPieces may write.
  DECODER_IN_EACH_FORM static void CopyShortMatch(uint8_t* target, const uint8_t* source) {
    for (uint32_t done = 0; done < SHORT_MATCH; done += SHORT_COPY_PIECE)
      std::memcpy(target + done, source + done, SHORT_COPY_PIECE);
  }

  // Whole pieces, at least two, so that most matches take no loop; the last runs up to
  // COPY_OVERRUN - 1 bytes past the match (see RING_EXTRA). The source lies at least a piece behind
  // the target or anywhere ahead of it, so every piece reads bytes already final.
  static void CopyPieces(uint8_t* target, const uint8_t* source, uint32_t length) {
    std::memcpy(target, source, COPY_PIECE);
    std::memcpy(target + COPY_PIECE, source + COPY_PIECE, COPY_PIECE);
    for (uint32_t done = 2 * COPY_PIECE; done < length; done += COPY_PIECE)
      std::memcpy(target + done, source + done, COPY_PIECE);
  }

  // A match that overlaps itself repeats its first offset bytes; each copy doubles the span copied.
  static void CopyRepeating(uint8_t* target, uint32_t offset, uint32_t length) {
    uint32_t span = offset;
    uint32_t done = 0;
    while (done < length) {
      const uint32_t count = span < length - done ? span : length - done;
      std::memcpy(target + done, target + done - span, count);
      done += count;
      span = done + offset;
    }
  }

  CLzxContext* m_context;
  CLzxBitReader m_bits;
};

void ClearStream(CLzxContext* context) {
  context->windowPosition = 0;
  context->windowFilled = 0;
  context->streamPosition = 0;
  context->blocksProduced = 0;
  context->headerRead = false;
  context->translationSize = 0;
  for (uint32_t& offset : context->repeatedOffsets) offset = 1;
  context->blockType = LZX_BLOCK_NONE;
  context->blockRemaining = 0;
  context->blockSizeOdd = false;
  context->pendingLength = 0;
  context->pendingOffset = 0;
  context->previousLeftCodedData = false;
  context->failure = "";
  std::memset(context->mainLengths, 0, sizeof(context->mainLengths));
  std::memset(context->lengthLengths, 0, sizeof(context->lengthLengths));
}

CLzxContext* ContextFrom(void* context) {
  auto* lzx = static_cast<CLzxContext*>(context);
  return lzx != nullptr && lzx->tag == LZX_TAG ? lzx : nullptr;
}

int QuerySize(uint32_t, unsigned, uint32_t* inputSize) {
  *inputSize = LZX_INPUT_CAPACITY;
  return METHOD_OK;
}

int Create(const DecoderCallbacks* callbacks, unsigned windowExponent, int, void** context) {
  *context = nullptr;
  if (windowExponent < LZX_MIN_WINDOW_EXPONENT || windowExponent > LZX_MAX_WINDOW_EXPONENT) return METHOD_REFUSED;
  void* memory = callbacks->alloc(sizeof(CLzxContext));
  if (memory == nullptr) return METHOD_OUT_OF_MEMORY;
  const uint32_t windowSize = 1u << windowExponent;
  auto* window = static_cast<uint8_t*>(callbacks->alloc(windowSize + RING_EXTRA + COPY_OVERRUN));
  if (window == nullptr) {
    callbacks->free(memory);
    return METHOD_OUT_OF_MEMORY;
  }
  // Pieces that run past the ring's end read these bytes; they are never output.
  std::memset(window + windowSize + RING_EXTRA, 0, COPY_OVERRUN);
  auto* lzx = new (memory) CLzxContext;
  lzx->tag = LZX_TAG;
  lzx->callbacks = *callbacks;
  lzx->window = window;
  lzx->windowSize = windowSize;
  lzx->ringSize = windowSize + RING_EXTRA;
  lzx->positionSlots = LzxPositionSlotCount(windowExponent);
  lzx->bmi2 = ProcessorHasBmi2();
  ClearStream(lzx);
  *context = lzx;
  return METHOD_OK;
}

// Copies the bytes just decoded out of the window, which they may wrap around.
void CopyFromWindow(const CLzxContext* context, uint32_t start, uint8_t* output, uint32_t size) {
  const uint32_t toEnd = context->ringSize - start;
  const uint32_t first = size < toEnd ? size : toEnd;
  std::memcpy(output, context->window + start, first);
  std::memcpy(output + first, context->window, size - first);
}

// Where the frame's final bytes are: in the window where they lie there in one piece and the call
// translation leaves them as they are; otherwise in output, copied and translated, since the window
// must keep the bytes as decoded for later matches.
const uint8_t* FinishFrame(const CLzxContext* context, uint32_t start, uint8_t* output, uint32_t size) {
  const CLzxFrameTranslation translation{context->translationSize, context->blocksProduced, context->streamPosition};
  const uint8_t* frame = context->window + start;
  if (size <= context->ringSize - start && !FrameHasCallsToTranslate(translation, frame, size)) return frame;
  CopyFromWindow(context, start, output, size);
  TranslateCallsToRelative(translation, output, size);
  return output;
}

int Refuse(CLzxContext* lzx, const char* reason) {
  lzx->failure = reason;
  return METHOD_BAD_DATA;
}

// A block that is not its folder's last must use its coded data to within the padding of a word; one
// that may be the last is let through (real cabinets end with more), but a later block of the same
// folder shows it was not the last after all.
int Decompress(void* context, const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputWanted,
               bool mayEndFolder, const uint8_t** bytes, uint32_t* produced) {
  *bytes = output;
  *produced = 0;
  CLzxContext* lzx = ContextFrom(context);
  if (lzx == nullptr) return METHOD_BAD_CONTEXT;
  lzx->failure = "";
  if (outputWanted > MAX_BLOCK_OUTPUT) return Refuse(lzx, "block larger than 32768 bytes");
  if (lzx->previousLeftCodedData) return Refuse(lzx, "previous block left coded data unread");
  if (inputSize > LZX_INPUT_CAPACITY) return Refuse(lzx, "coded block larger than the input buffer");
  SwapWordBytes(input, inputSize, lzx->swappedInput);
  const uint32_t start = lzx->windowPosition;
  CFrameDecoder decoder(lzx, input, inputSize);
  if (!decoder.Decode(outputWanted)) return METHOD_BAD_DATA;
  const bool leftCodedData = decoder.UnreadBits() >= UNREAD_BITS_LIMIT;
  if (leftCodedData && !mayEndFolder) return Refuse(lzx, "coded data left unread at the block's end");
  lzx->previousLeftCodedData = leftCodedData;
  *bytes = FinishFrame(lzx, start, output, outputWanted);
  lzx->streamPosition += outputWanted;
  ++lzx->blocksProduced;
  *produced = outputWanted;
  return METHOD_OK;
}

const char* FailureReason(void* context) {
  const CLzxContext* lzx = ContextFrom(context);
  return lzx != nullptr ? lzx->failure : "";
}

int Reset(void* context) {
  CLzxContext* lzx = ContextFrom(context);
  if (lzx == nullptr) return METHOD_BAD_CONTEXT;
  ClearStream(lzx);
  return METHOD_OK;
}

int Destroy(void* context) {
  CLzxContext* lzx = ContextFrom(context);
  if (lzx == nullptr) return METHOD_BAD_CONTEXT;
  lzx->tag = 0;
  const PFNFREE release = lzx->callbacks.free;
  release(lzx->window);
  release(lzx);
  return METHOD_OK;
}

}  // namespace

bool ChooseLzxBaselineForm(void* context) {
  CLzxContext* lzx = ContextFrom(context);
  if (lzx == nullptr) return false;
  lzx->bmi2 = false;
  return true;
}

const MethodOperations LzxMethod = {QuerySize, Create, Decompress, Reset, Destroy, FailureReason};

}  // namespace cab
