// MSZIP: every data block holds "CK" and a Deflate stream whose back-references may reach into the
// 32768 bytes the folder produced before the block.
#include "HuffmanTable.h"
#include "MethodSlot.h"
#include "MszipHuffmanTable.h"
#include "ProcessorForms.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace cab {
namespace {

constexpr uint32_t MSZIP_TAG = 0x4349444D;  // "MDIC"
constexpr uint32_t MSZIP_INPUT_SLACK = 12;
constexpr uint32_t HISTORY_SIZE = 32768;
// Each block is decoded into the window right after the folder's output before it, so that a match
// reads one contiguous run whichever block its bytes came from, and is handed out from there. Room for
// several blocks after the history makes moving the history back to the window's start rare.
constexpr uint32_t WINDOW_BLOCKS = 4;
constexpr uint32_t WINDOW_SIZE = HISTORY_SIZE + WINDOW_BLOCKS * MAX_BLOCK_OUTPUT;

constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned FIXED_DISTANCE_CODES = 32;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr unsigned END_OF_BLOCK = 256;

// Why a block failed, as the user of a damaged cabinet reads it.
constexpr const char* CODED_BYTES_EXHAUSTED = "coded bytes exhausted";
constexpr const char* OUTPUT_OVERRUN = "stream goes on past the block's end";
constexpr const char* CODE_NOT_IN_TREE = "code not in the tree";
constexpr const char* OVERSUBSCRIBED = "tree lengths oversubscribed";
constexpr const char* BEFORE_WINDOW = "match reaches before the window";

// Secondary room for any complete code (a secondary table of S bits holds at least S + 1 codes);
// only incomplete, hostile codes can need more, and are refused.
using CLiteralTable = CDeflateHuffmanTable<11, (1u << 11) + 1024, FIXED_LITERAL_CODES>;
using CDistanceTable = CDeflateHuffmanTable<8, (1u << 8) + 1024, FIXED_DISTANCE_CODES>;
using CCodeLengthTable = CHuffmanTable<7, (1u << 7)>;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// What the literal/length and distance tables hold beside each code's length: a literal's byte, or a
// length's or distance's base and extra-bit count, flagged, so that one look-up decodes a symbol
// and the flags tell the common symbols from the end code and the codes Deflate leaves unused.
struct CEntryPayloads {
  uint32_t literals[FIXED_LITERAL_CODES];
  uint32_t distances[FIXED_DISTANCE_CODES];
};

constexpr CEntryPayloads MakeEntryPayloads() {
  CEntryPayloads payloads{};
  for (uint32_t symbol = 0; symbol < FIXED_LITERAL_CODES; ++symbol) {
    const uint32_t lengthCode = symbol - (END_OF_BLOCK + 1);
    if (symbol < END_OF_BLOCK)
      payloads.literals[symbol] = (symbol << 16) | DEFLATE_ENTRY_LITERAL;
    else if (symbol == END_OF_BLOCK || lengthCode >= 29)
      payloads.literals[symbol] = symbol << 16;
    else
      payloads.literals[symbol] = (uint32_t{LENGTH_BASE[lengthCode]} << 16) | DEFLATE_ENTRY_MATCH |
                                  (LENGTH_EXTRA[lengthCode] != 0 ? DEFLATE_ENTRY_PARTIAL : 0) |
                                  LENGTH_EXTRA[lengthCode];
  }
  for (uint32_t symbol = 0; symbol < FIXED_DISTANCE_CODES; ++symbol) {
    payloads.distances[symbol] =
        symbol >= 30 ? symbol << 16
                     : (uint32_t{DISTANCE_BASE[symbol]} << 16) | DEFLATE_ENTRY_MATCH | DISTANCE_EXTRA[symbol];
  }
  return payloads;
}

constexpr CEntryPayloads ENTRY_PAYLOADS = MakeEntryPayloads();

// The decode loop without per-symbol checks runs while this much output room is left: three
// literals or the longest match, and the pieces a match copy may write past its end.
constexpr uint32_t MATCH_COPY_SLACK = 32;
constexpr uint32_t FAST_LOOP_OUTPUT_ROOM = 258 + MATCH_COPY_SLACK;

// The longest dynamic header, from its literal count to its last code length: the counts, 19
// code-length lengths, and 316 code lengths of at most 7 bits each (a repeat code with its extra
// bits stands for three lengths or more, so it takes no more).
constexpr uint32_t MAX_DYNAMIC_HEADER_BITS =
    5 + 5 + 4 + CODE_LENGTH_CODES * 3 + (MAX_LITERAL_CODES + MAX_DISTANCE_CODES) * 7;

// The bits of the dynamic header whose tables the context holds. Reading a header depends on its
// bits alone, so a header whose bits are these would build the same tables: an encoder that keeps
// its codes from block to block costs one comparison per block instead of a reading and a build.
// Kept in 56-bit chunks, as many as one unaligned 8-byte load always yields.
struct CDynamicHeaderBits {
  static constexpr unsigned CHUNK_BITS = 56;
  static constexpr unsigned MAX_CHUNKS = (MAX_DYNAMIC_HEADER_BITS + CHUNK_BITS - 1) / CHUNK_BITS;
  uint64_t chunks[MAX_CHUNKS];
  uint32_t bitCount;  // 0 while the tables match no header: never built, or being rebuilt
};

struct CMszipContext {
  uint32_t tag;
  DecoderCallbacks callbacks;
  uint32_t historyLength;  // the folder's bytes before blockStart that a match may reach, at most HISTORY_SIZE
  uint32_t blockStart;     // where in the window the next block's output goes
  const char* failure;     // why the last call failed
  bool bmi2;               // the processor runs the BMI2 form of the decode loop
  uint8_t window[WINDOW_SIZE];
  CLiteralTable fixedLiterals;
  CDistanceTable fixedDistances;
  CLiteralTable literals;
  CDistanceTable distances;
  CDynamicHeaderBits tablesHeader;  // the header literals and distances were built from
  CCodeLengthTable codeLengths;
};

// The bits of the loop that decodes without checks: the count of buffered bits lives in the low six
// bits of count only, so that a whole table entry, whose low byte is the bits its symbol takes, can
// be subtracted from it. The bits above the count are zero or the next bits of the input: after a
// refill all 64 are input, so a code that starts within 49 bits of a refill is whole in the buffer
// before the next one.
struct CUncheckedBits {
  uint64_t buffer;
  uint32_t count;
  const uint8_t* next;  // the byte the next refill loads first

  // Leaves at least 56 bits in the buffer; the caller knows that 8 bytes of input are left.
  void Refill() {
    uint64_t word;
    std::memcpy(&word, next, sizeof(word));
    buffer |= word << (count & 63);
    next += 7 - ((count >> 3) & 7);
    count |= 56;
  }

  void Take(uint32_t entry) {
    buffer >>= entry & DEFLATE_ENTRY_TAKEN_MASK;
    count -= entry;
  }
};

// Deflate's bit order: least significant bit of each byte first. Reading past the input yields
// zero bits, counted so that a stream which needed them is refused once the block is decoded.
class CDeflateBitReader {
 public:
  CDeflateBitReader(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

  void Refill() {
    if (CanRefillWhole()) {
      RefillWhole();
      return;
    }
    while (m_count <= 56) {
      const uint64_t byte = m_position < m_size ? m_data[m_position] : 0;
      ++m_position;
      m_buffer |= byte << m_count;
      m_count += 8;
    }
  }

  // Whether Refill can load a whole word, which leaves at least 56 bits in the buffer.
  bool CanRefillWhole() const { return m_position + 8 <= m_size; }
  void RefillWhole() {
    uint64_t word;
    std::memcpy(&word, m_data + m_position, sizeof(word));
    m_buffer |= word << m_count;
    m_position += (63 - m_count) >> 3;
    m_count |= 56;
  }

  // The reader's state for the unchecked loop, which may refill while lastRefill is not passed, and
  // that state taken back.
  CUncheckedBits Unchecked() const { return {m_buffer, m_count, m_data + m_position}; }
  const uint8_t* LastWholeRefill() const { return m_data + m_size - 8; }
  void TakeBack(const CUncheckedBits& bits) {
    m_buffer = bits.buffer;
    m_count = bits.count & 63;
    m_position = static_cast<uint32_t>(bits.next - m_data);
  }

  uint32_t Peek(unsigned bits) const { return static_cast<uint32_t>(m_buffer & ((uint64_t{1} << bits) - 1)); }
  void Skip(unsigned bits) {
    m_buffer >>= bits;
    m_count -= bits;
  }
  // At most 32 bits; the caller has refilled enough.
  uint32_t Read(unsigned bits) {
    const uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }

  template <typename TTable>
  bool Decode(const TTable& table, unsigned* symbol) {
    uint32_t entry = table.entries[Peek(TTable::PRIMARY_BITS)];
    if (entry & HUFFMAN_LINK) {
      Skip(TTable::PRIMARY_BITS);
      entry = table.entries[(entry >> 16) + Peek(entry & HUFFMAN_LENGTH_MASK)];
    }
    const unsigned length = entry & HUFFMAN_LENGTH_MASK;
    if (length == 0) return false;
    Skip(length);
    *symbol = entry >> 16;
    return true;
  }

  // The leaf entry of the next code of a literal/length or distance table, 0 if there is none.
  template <typename TTable>
  uint32_t Look(const TTable& table) const {
    return table.LookUp(m_buffer);
  }

  // Takes a leaf entry's code and extra bits; returns the extra bits' value.
  uint32_t TakeSymbol(uint32_t entry) {
    const uint32_t extra = DeflateExtraValue(m_buffer, entry);
    Skip(entry & DEFLATE_ENTRY_TAKEN_MASK);
    return extra;
  }

  // Bits are counted from the input's first byte.
  uint32_t BitPosition() const { return m_position * 8 - m_count; }

  // Whether the bits from here on are the header's; if so, they are taken.
  bool TakeIfRepeated(const CDynamicHeaderBits& header) {
    const uint32_t start = BitPosition();
    const uint32_t inputBits = m_size * 8;
    if (header.bitCount == 0 || start > inputBits || header.bitCount > inputBits - start) return false;
    for (uint32_t i = 0, compared = 0; compared < header.bitCount; ++i, compared += CDynamicHeaderBits::CHUNK_BITS) {
      if (LoadChunk(start + compared, header.bitCount - compared) != header.chunks[i]) return false;
    }
    MoveTo(start + header.bitCount);
    return true;
  }

  // Keeps the bits from start to here, which the input holds, as the header.
  void CopyHeader(uint32_t start, CDynamicHeaderBits* header) const {
    header->bitCount = BitPosition() - start;
    for (uint32_t i = 0, copied = 0; copied < header->bitCount; ++i, copied += CDynamicHeaderBits::CHUNK_BITS) {
      header->chunks[i] = LoadChunk(start + copied, header->bitCount - copied);
    }
  }

  bool Overrun() const { return uint64_t{m_position} * 8 - m_count > uint64_t{m_size} * 8; }

  // Drops the bits up to the next byte boundary and hands out the following raw bytes.
  bool TakeAlignedBytes(uint32_t count, const uint8_t** bytes) {
    Skip(m_count & 7);
    const uint32_t start = m_position - m_count / 8;
    if (start > m_size || m_size - start < count) return false;
    *bytes = m_data + start;
    m_position = start + count;
    m_buffer = 0;
    m_count = 0;
    return true;
  }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_position = 0;  // next byte to load, past the input once zero bits were supplied
  uint64_t m_buffer = 0;
  unsigned m_count = 0;

  // The bits from bit on, at most 56 and at most left of them, which the input holds.
  uint64_t LoadChunk(uint32_t bit, uint32_t left) const {
    const uint32_t byte = bit >> 3;
    uint64_t word = 0;
    if (m_size - byte >= sizeof(word)) {
      std::memcpy(&word, m_data + byte, sizeof(word));
    } else {
      for (uint32_t i = byte; i < m_size; ++i) word |= uint64_t{m_data[i]} << (8 * (i - byte));
    }
    const unsigned bits = left < CDynamicHeaderBits::CHUNK_BITS ? left : CDynamicHeaderBits::CHUNK_BITS;
    return (word >> (bit & 7)) & ((uint64_t{1} << bits) - 1);
  }

  void MoveTo(uint32_t bit) {
    m_position = bit >> 3;
    m_buffer = 0;
    m_count = 0;
    Refill();
    Skip(bit & 7);
  }
};

// Why a distance code that has no distance was refused.
const char* DistanceFailure(uint32_t entry) { return entry == 0 ? CODE_NOT_IN_TREE : "distance code 30 or 31"; }

class CBlockInflater {
 public:
  // output follows the history bytes a match may reach, in one buffer.
  CBlockInflater(CMszipContext* context, const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t capacity,
                 uint32_t historyLength)
      : m_context(context),
        m_bits(input, inputSize),
        m_output(output),
        m_capacity(capacity),
        m_historyLength(historyLength) {}

  // The stream must end, with its final Deflate block's end code, once the block's output is
  // complete: a stream that would go on past the output's capacity is refused, not cut short.
  bool Inflate() {
    bool finalBlock = false;
    while (!finalBlock) {
      m_bits.Refill();
      finalBlock = m_bits.Read(1) != 0;
      const uint32_t type = m_bits.Read(2);
      bool decoded = false;
      if (type == 0)
        decoded = CopyStoredBlock();
      else if (type == 1)
        decoded = DecodeCodes(m_context->fixedLiterals, m_context->fixedDistances);
      else if (type == 2)
        decoded = ReadDynamicTables() && DecodeCodes(m_context->literals, m_context->distances);
      else
        decoded = Fail("Deflate block type 3");
      if (!decoded) return false;
      if (m_bits.Overrun()) return Fail(CODED_BYTES_EXHAUSTED);
    }
    return true;
  }

  uint32_t Produced() const { return m_produced; }
  const char* Failure() const { return m_failure; }

 private:
  bool Fail(const char* reason) {
    m_failure = reason;
    return false;
  }

  bool CopyStoredBlock() {
    const uint8_t* header = nullptr;
    if (!m_bits.TakeAlignedBytes(4, &header)) return Fail(CODED_BYTES_EXHAUSTED);
    const uint32_t length = header[0] | (uint32_t{header[1]} << 8);
    const uint32_t complement = header[2] | (uint32_t{header[3]} << 8);
    if ((length ^ 0xFFFF) != complement) return Fail("stored length and its complement differ");
    const uint8_t* bytes = nullptr;
    if (length > m_capacity - m_produced) return Fail(OUTPUT_OVERRUN);
    if (!m_bits.TakeAlignedBytes(length, &bytes)) return Fail(CODED_BYTES_EXHAUSTED);
    std::memcpy(m_output + m_produced, bytes, length);
    m_produced += length;
    return true;
  }

  bool ReadDynamicTables() {
    CDynamicHeaderBits& tablesHeader = m_context->tablesHeader;
    if (m_bits.TakeIfRepeated(tablesHeader)) return true;
    // From here until the tables are whole, they match no header: a header refused half way must
    // not leave them to be taken for the previous one.
    tablesHeader.bitCount = 0;
    const uint32_t headerStart = m_bits.BitPosition();
    const unsigned literalCount = m_bits.Read(5) + 257;
    const unsigned distanceCount = m_bits.Read(5) + 1;
    const unsigned codeLengthCount = m_bits.Read(4) + 4;
    if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) return Fail("too many codes announced");
    uint8_t codeLengthLengths[CODE_LENGTH_CODES] = {};
    for (unsigned i = 0; i < codeLengthCount; ++i) {
      m_bits.Refill();
      codeLengthLengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(m_bits.Read(3));
    }
    if (!m_context->codeLengths.Build(codeLengthLengths, CODE_LENGTH_CODES, 7)) return Fail(OVERSUBSCRIBED);

    uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES] = {};
    const unsigned total = literalCount + distanceCount;
    unsigned filled = 0;
    while (filled < total) {
      m_bits.Refill();
      unsigned symbol = 0;
      if (!m_bits.Decode(m_context->codeLengths, &symbol)) return Fail(CODE_NOT_IN_TREE);
      if (symbol < 16) {
        lengths[filled++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      unsigned repeat = 0;
      if (symbol == 16) {
        if (filled == 0) return Fail("length repeat with no length before it");
        value = lengths[filled - 1];
        repeat = 3 + m_bits.Read(2);
      } else if (symbol == 17) {
        repeat = 3 + m_bits.Read(3);
      } else {
        repeat = 11 + m_bits.Read(7);
      }
      if (repeat > total - filled) return Fail("tree lengths overrun");
      std::memset(lengths + filled, value, repeat);
      filled += repeat;
    }
    if (m_bits.Overrun()) return Fail(CODED_BYTES_EXHAUSTED);
    if (!m_context->literals.Build(lengths, literalCount, ENTRY_PAYLOADS.literals) ||
        !m_context->distances.Build(lengths + literalCount, distanceCount, ENTRY_PAYLOADS.distances)) {
      return Fail(OVERSUBSCRIBED);
    }
    m_bits.CopyHeader(headerStart, &tablesHeader);
    return true;
  }

  // The reader and the output position live in locals while decoding symbols: the compiler
  // cannot keep members in registers across stores of output bytes, which may alias anything.
  bool DecodeCodes(const CLiteralTable& literals, const CDistanceTable& distances) {
    CDeflateBitReader bits = m_bits;
    uint32_t produced = m_produced;
    const bool decoded = DecodeSymbols(bits, produced, literals, distances);
    m_bits = bits;
    m_produced = produced;
    return decoded;
  }

  bool DecodeSymbols(CDeflateBitReader& bits, uint32_t& produced, const CLiteralTable& literals,
                     const CDistanceTable& distances) {
    const bool roomyPartDecoded = m_context->bmi2 ? DecodeWhileRoomyForBmi2(bits, produced, literals, distances)
                                                  : DecodeWhileRoomyForBaseline(bits, produced, literals, distances);
    return roomyPartDecoded && DecodeToBlockEnd(bits, produced, literals, distances);
  }

  DECODER_BMI2_FORM bool DecodeWhileRoomyForBmi2(CDeflateBitReader& reader, uint32_t& produced,
                                                 const CLiteralTable& literals, const CDistanceTable& distances) {
    return DecodeWhileRoomy(reader, produced, literals, distances);
  }
  bool DecodeWhileRoomyForBaseline(CDeflateBitReader& reader, uint32_t& produced, const CLiteralTable& literals,
                                   const CDistanceTable& distances) {
    return DecodeWhileRoomy(reader, produced, literals, distances);
  }

  // Decodes while a whole word of input and FAST_LOOP_OUTPUT_ROOM of output remain, so that neither
  // needs checking per symbol: one refill serves up to three literals, or a length and a distance
  // with their extra bits (at most 48 bits). Leaves the end code and the literal/length codes that
  // are not in the table to the checked loop, before taking their bits.
  // The next code is looked up as soon as its bits are known: a refill keeps the bits below it, so
  // a code found before a refill stays found, and a match's copy runs after the look-up of the
  // code that follows it, beside it rather than ahead of it.
  DECODER_IN_EACH_FORM bool DecodeWhileRoomy(CDeflateBitReader& reader, uint32_t& produced,
                                             const CLiteralTable& literals, const CDistanceTable& distances) {
    if (m_capacity < FAST_LOOP_OUTPUT_ROOM || !reader.CanRefillWhole()) return true;
    CUncheckedBits bits = reader.Unchecked();
    const uint8_t* const lastRefill = reader.LastWholeRefill();
    uint8_t* out = m_output + produced;
    uint8_t* const lastRoomy = m_output + m_capacity - FAST_LOOP_OUTPUT_ROOM;
    const uint8_t* const windowStart = m_output - m_historyLength;
    auto roomy = [&] { return out <= lastRoomy && bits.next <= lastRefill; };
    const char* failure = nullptr;
    uint32_t entry = 0;
    if (roomy()) {
      bits.Refill();
      entry = literals.Primary(bits.buffer);
    }
    for (;;) {
      if (entry & DEFLATE_ENTRY_LITERAL) {
        TakeLiteral(bits, entry, out);
        entry = literals.Primary(bits.buffer);
        if (entry & DEFLATE_ENTRY_LITERAL) {
          TakeLiteral(bits, entry, out);
          entry = literals.Primary(bits.buffer);
          if (entry & DEFLATE_ENTRY_LITERAL) {
            // Three codes may have left too few counted bits for a match, but the next code is
            // there, and its look-up need not wait for the refill.
            TakeLiteral(bits, entry, out);
            entry = literals.Primary(bits.buffer);
            if (!roomy()) break;
            bits.Refill();
            continue;
          }
        }
        if (!roomy()) break;
        bits.Refill();
      }
      // One test passes the common match, whose primary leaf holds the whole length; literals the
      // primary table resolves never come here.
      uint32_t length = entry >> 16;
      if ((entry & (DEFLATE_ENTRY_LINK | DEFLATE_ENTRY_MATCH | DEFLATE_ENTRY_PARTIAL)) != DEFLATE_ENTRY_MATCH) {
        entry = literals.Resolve(entry, bits.buffer);
        if (entry & DEFLATE_ENTRY_LITERAL) {
          TakeLiteral(bits, entry, out);
          if (!roomy()) break;
          bits.Refill();
          entry = literals.Primary(bits.buffer);
          continue;
        }
        if ((entry & DEFLATE_ENTRY_MATCH) == 0) break;
        length = (entry >> 16) + DeflateExtraValue(bits.buffer, entry);
      }
      bits.Take(entry);
      uint32_t distanceEntry = distances.Primary(bits.buffer);
      if ((distanceEntry & (DEFLATE_ENTRY_LINK | DEFLATE_ENTRY_MATCH)) != DEFLATE_ENTRY_MATCH) {
        distanceEntry = distances.Resolve(distanceEntry, bits.buffer);
        if ((distanceEntry & DEFLATE_ENTRY_MATCH) == 0) {
          failure = DistanceFailure(distanceEntry);
          break;
        }
      }
      const uint64_t distanceBits = bits.buffer;
      bits.Take(distanceEntry);
      const uint32_t distance = (distanceEntry >> 16) + DeflateExtraValue(distanceBits, distanceEntry);
      if (distance > static_cast<uint32_t>(out - windowStart)) {
        failure = BEFORE_WINDOW;
        break;
      }
      uint8_t* const target = out;
      out += length;
      entry = literals.Primary(bits.buffer);
      if (!roomy()) {
        CopyWithSlack(target, distance, length);
        break;
      }
      bits.Refill();
      CopyWithSlack(target, distance, length);
    }
    reader.TakeBack(bits);
    produced = static_cast<uint32_t>(out - m_output);
    return failure == nullptr || Fail(failure);
  }

  static void TakeLiteral(CUncheckedBits& bits, uint32_t entry, uint8_t*& out) {
    bits.Take(entry);
    *out++ = static_cast<uint8_t>(entry >> 16);
  }

  // Checks every symbol against the input and the output left; decodes to the end code. One refill
  // serves a symbol with its length, distance and extra bits (at most 48 bits).
  bool DecodeToBlockEnd(CDeflateBitReader& bits, uint32_t& produced, const CLiteralTable& literals,
                        const CDistanceTable& distances) {
    uint8_t* const output = m_output;
    const uint32_t capacity = m_capacity;
    for (;;) {
      bits.Refill();
      const uint32_t entry = bits.Look(literals);
      if (entry & DEFLATE_ENTRY_LITERAL) {
        if (produced == capacity) return Fail(OUTPUT_OVERRUN);
        bits.TakeSymbol(entry);
        output[produced++] = static_cast<uint8_t>(entry >> 16);
        continue;
      }
      if (entry == 0) return Fail(CODE_NOT_IN_TREE);
      if ((entry & DEFLATE_ENTRY_MATCH) == 0) {
        bits.TakeSymbol(entry);
        if ((entry >> 16) == END_OF_BLOCK) return true;
        return Fail("length code 286 or 287");
      }
      const uint32_t length = (entry >> 16) + bits.TakeSymbol(entry);
      const uint32_t distanceEntry = bits.Look(distances);
      if ((distanceEntry & DEFLATE_ENTRY_MATCH) == 0) return Fail(DistanceFailure(distanceEntry));
      const uint32_t distance = (distanceEntry >> 16) + bits.TakeSymbol(distanceEntry);
      if (!CopyMatch(produced, length, distance)) return false;
    }
  }

  // A match within this block's output with MATCH_COPY_SLACK bytes of room after it, which the
  // copy may overwrite: wide pieces, each reading only bytes already written. A match of at most
  // 32 bytes, most of them, is copied in four 8-byte pieces for every distance from 8 on, so that
  // it takes no loop and no branch between 8- and 16-byte pieces, which the processor often
  // guesses wrong; a longer one goes in 16-byte pieces from its start where the distance allows
  // (long matches of very repetitive data decoded 8 % slower with their first 32 bytes in 8-byte
  // pieces).
  static void CopyWithSlack(uint8_t* target, uint32_t distance, uint32_t length) {
    const uint8_t* source = target - distance;
    uint8_t* const end = target + length;
    if (distance >= 8) {
      if (length <= 32) {
        for (unsigned piece = 0; piece < 4; ++piece) std::memcpy(target + 8 * piece, source + 8 * piece, 8);
        return;
      }
      if (distance >= 16) {
        for (; target < end; target += 16, source += 16) std::memcpy(target, source, 16);
      } else {
        for (; target < end; target += 8, source += 8) std::memcpy(target, source, 8);
      }
    } else if (distance == 1) {
      std::memset(target, *source, length);
    } else {
      // The match repeats its first distance bytes, so a whole number of them at least 8 long is
      // also a period: once it is written, 8-byte pieces copy from that far back.
      const uint32_t period = distance * ((8 + distance - 1) / distance);
      const uint32_t first = length < period ? length : period;
      for (uint32_t i = 0; i < first; ++i) target[i] = source[i];
      target += first;
      source = target - period;
      while (target < end) {
        std::memcpy(target, source, 8);
        target += 8;
        source += 8;
      }
    }
  }

  bool CopyMatch(uint32_t& produced, uint32_t length, uint32_t distance) {
    if (length > m_capacity - produced) return Fail(OUTPUT_OVERRUN);
    if (distance > m_historyLength + produced) return Fail(BEFORE_WINDOW);
    uint8_t* const target = m_output + produced;
    CopyWithinOutput(target, target - distance, length, distance);
    produced += length;
    return true;
  }

  void CopyWithinOutput(uint8_t* target, const uint8_t* source, uint32_t length, uint32_t distance) const {
    const uint8_t* end = m_output + m_capacity;
    if (distance == 1) {
      std::memset(target, *source, length);
    } else if (distance >= 16 && end - target >= static_cast<std::ptrdiff_t>(length) + 16) {
      for (uint32_t done = 0; done < length; done += 16) std::memcpy(target + done, source + done, 16);
    } else if (distance >= 8 && end - target >= static_cast<std::ptrdiff_t>(length) + 8) {
      for (uint32_t done = 0; done < length; done += 8) std::memcpy(target + done, source + done, 8);
    } else {
      for (uint32_t i = 0; i < length; ++i) target[i] = source[i];
    }
  }

  CMszipContext* m_context;
  CDeflateBitReader m_bits;
  uint8_t* m_output;
  uint32_t m_capacity;
  uint32_t m_historyLength;
  uint32_t m_produced = 0;
  const char* m_failure = "";
};

bool BuildFixedTables(CMszipContext* context) {
  uint8_t lengths[FIXED_LITERAL_CODES];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  if (!context->fixedLiterals.Build(lengths, FIXED_LITERAL_CODES, ENTRY_PAYLOADS.literals)) {
    return false;
  }
  std::memset(lengths, 5, FIXED_DISTANCE_CODES);
  return context->fixedDistances.Build(lengths, FIXED_DISTANCE_CODES, ENTRY_PAYLOADS.distances);
}

// Where the next block goes: after the history, moved to the window's start when a whole block
// might not fit after it.
uint8_t* PrepareBlockStart(CMszipContext* context) {
  if (context->blockStart + MAX_BLOCK_OUTPUT > WINDOW_SIZE) {
    std::memmove(context->window, context->window + context->blockStart - context->historyLength,
                 context->historyLength);
    context->blockStart = context->historyLength;
  }
  return context->window + context->blockStart;
}

// The block's output becomes part of the history for the next block.
void KeepBlock(CMszipContext* context, uint32_t produced) {
  context->blockStart += produced;
  const uint32_t length = context->historyLength + produced;
  context->historyLength = length < HISTORY_SIZE ? length : HISTORY_SIZE;
}

CMszipContext* ContextFrom(void* context) {
  auto* mszip = static_cast<CMszipContext*>(context);
  return mszip != nullptr && mszip->tag == MSZIP_TAG ? mszip : nullptr;
}

int QuerySize(uint32_t, unsigned, uint32_t* inputSize) {
  // Every output size, 0 and those above a block included, is served with a full block's buffer.
  *inputSize = MAX_BLOCK_OUTPUT + MSZIP_INPUT_SLACK;
  return METHOD_OK;
}

int Create(const DecoderCallbacks* callbacks, unsigned, int, void** context) {
  *context = nullptr;
  void* memory = callbacks->alloc(sizeof(CMszipContext));
  if (memory == nullptr) return METHOD_OUT_OF_MEMORY;
  auto* mszip = new (memory) CMszipContext;
  mszip->tag = MSZIP_TAG;
  mszip->callbacks = *callbacks;
  mszip->historyLength = 0;
  mszip->blockStart = 0;
  mszip->failure = "";
  mszip->bmi2 = ProcessorHasBmi2();
  mszip->tablesHeader.bitCount = 0;
  if (!BuildFixedTables(mszip)) {
    callbacks->free(memory);
    return METHOD_REFUSED;
  }
  *context = mszip;
  return METHOD_OK;
}

int Refuse(CMszipContext* mszip, const char* reason) {
  mszip->failure = reason;
  return METHOD_BAD_DATA;
}

int Decompress(void* context, const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputWanted,
               bool /*mayEndFolder*/, const uint8_t** bytes, uint32_t* produced) {
  *bytes = output;
  *produced = 0;
  CMszipContext* mszip = ContextFrom(context);
  if (mszip == nullptr) return METHOD_BAD_CONTEXT;
  if (inputSize < 2 || input[0] != 'C' || input[1] != 'K') return Refuse(mszip, "no \"CK\" at the block's start");
  const uint32_t capacity = outputWanted < MAX_BLOCK_OUTPUT ? outputWanted : MAX_BLOCK_OUTPUT;
  uint8_t* const blockOutput = PrepareBlockStart(mszip);
  CBlockInflater inflater(mszip, input + 2, inputSize - 2, blockOutput, capacity, mszip->historyLength);
  if (!inflater.Inflate()) return Refuse(mszip, inflater.Failure());
  mszip->failure = "";
  *bytes = blockOutput;
  KeepBlock(mszip, inflater.Produced());
  *produced = inflater.Produced();
  return METHOD_OK;
}

const char* FailureReason(void* context) {
  const CMszipContext* mszip = ContextFrom(context);
  return mszip != nullptr ? mszip->failure : "";
}

int Reset(void* context) {
  CMszipContext* mszip = ContextFrom(context);
  if (mszip == nullptr) return METHOD_BAD_CONTEXT;
  mszip->historyLength = 0;
  mszip->blockStart = 0;
  return METHOD_OK;
}

int Destroy(void* context) {
  CMszipContext* mszip = ContextFrom(context);
  if (mszip == nullptr) return METHOD_BAD_CONTEXT;
  mszip->tag = 0;
  const PFNFREE release = mszip->callbacks.free;
  release(mszip);
  return METHOD_OK;
}

}  // namespace

bool ChooseMszipBaselineForm(void* context) {
  CMszipContext* mszip = ContextFrom(context);
  if (mszip == nullptr) return false;
  mszip->bmi2 = false;
  return true;
}

const MethodOperations MszipMethod = {QuerySize, Create, Decompress, Reset, Destroy, FailureReason};

}  // namespace cab
