#include "Quantum.h"

#include "QuantumCoderSteps.h"
#include "QuantumFormat.h"
#include "QuantumSpillWindow.h"

#include <cstring>
#include <new>

namespace cab {

CQuantumCoderState QuantumCoderState;

namespace {

constexpr uint32_t QUANTUM_INPUT_EXTRA = 10240;
// Input bytes the coder may look ahead past a block's end: the final code register is 16 bits wide.
constexpr uint32_t LOOKAHEAD_PAST_END = 2;
constexpr const char* SPILL_FAILED = "spill file transfer failed";
constexpr uint32_t COPY_PIECE = 16;
// How far the moves of a match may read and write past its end: two moves at least, whole moves after.
constexpr uint32_t COPY_REACH_PAST_MATCH = 2 * COPY_PIECE - 1;

// Division by a model's total through a multiplication: exact for every dividend up to the total
// times 2^16 while the total stays below 4096.
constexpr uint32_t MAX_MODEL_TOTAL = QUANTUM_MODEL_TOTAL_LIMIT;
static_assert(MAX_MODEL_TOTAL < 4096, "reciprocals exact below 4096 only");
constexpr unsigned RECIPROCAL_SHIFT = 40;

struct CTotalReciprocals {
  uint64_t of[MAX_MODEL_TOTAL + 1] = {};
  constexpr CTotalReciprocals() {
    for (uint64_t total = 1; total <= MAX_MODEL_TOTAL; ++total) {
      of[total] = ((uint64_t{1} << RECIPROCAL_SHIFT) + total - 1) / total;
    }
  }
};
constexpr CTotalReciprocals TOTAL_RECIPROCALS;

// The coder's range over a model's total, scaled by 2^40: each cumulative frequency then reaches the
// range through one multiplication.
uint64_t RangePerTotal(uint32_t range, uint32_t total) { return range * TOTAL_RECIPROCALS.of[total]; }
uint32_t ScaleBy(uint32_t cumulative, uint64_t rangePerTotal) {
  return static_cast<uint32_t>((cumulative * rangePerTotal) >> RECIPROCAL_SHIFT);
}

struct CQuantumContext {
  uint32_t tag = QUANTUM_CONTEXT_TAG;
  DecoderCallbacks callbacks = {};
  unsigned windowExponent = 0;
  uint32_t windowSize = 0;
  uint8_t* window = nullptr;  // the whole window in memory; null when it lives in the spill file
  CQuantumSpillWindow spill;
};

CQuantumContext* ContextFrom(void* context) {
  auto* quantum = static_cast<CQuantumContext*>(context);
  return quantum != nullptr && quantum->tag == QUANTUM_CONTEXT_TAG ? quantum : nullptr;
}

unsigned Minimum(unsigned first, unsigned second) { return first < second ? first : second; }

// Starts a new stream for the context: fresh models, an empty window, and the state claimed for it.
void StartStream(const CQuantumContext& context) {
  CQuantumCoderState& state = QuantumCoderState;
  state.owner = &context;
  state.models.Initialize(context.windowExponent);
  state.windowPosition = 0;
  state.historyLength = 0;
}

// Fails the block being decoded, keeping the reason for the caller.
int RefuseBlock(const char* reason) {
  QuantumCoderState.failure = reason;
  return METHOD_BAD_DATA;
}

// Most significant bit first, up to 56 bits ahead in a register; past the end of the block it reads
// zeros, and the count of bits taken tells the caller how far it ran past.
class CBitInput {
 public:
  CBitInput(const uint8_t* data, uint32_t size)
      : next_(data),
        wholeWordsEnd_(size >= sizeof(uint64_t) ? data + size - (sizeof(uint64_t) - 1) : data),
        data_(data),
        end_(data + size) {}

  // Brings the bits ahead to 56 or more: a token takes at most that many between refills.
  void Refill() {
    if (next_ < wholeWordsEnd_) {
      // Eight bytes at once: the bytes that do not fit whole are loaded again by the next refill.
      buffer_ |= LoadBigEndian(next_) >> available_;
      next_ += (63 - available_) >> 3;
      available_ |= 56;
      return;
    }
    RefillNearEnd();
  }

  // Up to 32 bits, none of them beyond what the last refill brought.
  uint32_t Read(unsigned count) {
    const auto value = static_cast<uint32_t>(buffer_ >> 1 >> (63 - count));
    buffer_ <<= count;
    available_ -= count;
    return value;
  }

  uint64_t ConsumedBits() const {
    return (uint64_t{static_cast<size_t>(next_ - data_)} + zerosPastEnd_) * 8 - available_;
  }

 private:
  static uint64_t LoadBigEndian(const uint8_t* bytes) {
    return uint64_t{bytes[0]} << 56 | uint64_t{bytes[1]} << 48 | uint64_t{bytes[2]} << 40 | uint64_t{bytes[3]} << 32 |
           uint64_t{bytes[4]} << 24 | uint64_t{bytes[5]} << 16 | uint64_t{bytes[6]} << 8 | uint64_t{bytes[7]};
  }

  void RefillNearEnd() {
    for (; available_ <= 56; available_ += 8) {
      uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        ++zerosPastEnd_;
      }
      buffer_ |= byte << (56 - available_);
    }
  }

  uint64_t buffer_ = 0;  // the next bits from the top, zeros or later bits below them
  unsigned available_ = 0;
  const uint8_t* next_;           // the first byte not yet brought into the register
  const uint8_t* wholeWordsEnd_;  // where fewer than eight bytes remain
  const uint8_t* data_;
  const uint8_t* end_;
  uint32_t zerosPastEnd_ = 0;
};

// The arithmetic decoder's registers: low and the range (high - low + 1) bound the interval, and the
// code register is kept as its offset above low, which every shift moves the same way. The width the
// last symbol left, by its reciprocal, and the shifts since stand in for a division by the range.
struct CCoderRegisters {
  uint32_t low = 0;
  uint32_t range = QUANTUM_FULL_RANGE;  // high - low + 1
  uint32_t offset = 0;
  uint64_t widthReciprocal = QuantumWidthReciprocal(QUANTUM_FULL_RANGE);
  unsigned shift = 0;
};

// The symbol the code register stands for, ((offset + 1) x total - 1) / range: the selector's model
// compares each slot with the dividend instead, so that the selector, decoded for every token, waits
// neither for the quotient nor for the division behind the width's reciprocal.
template <typename TModel>
CQuantumSymbolRange TakeSymbol(TModel& model, const CCoderRegisters& coder, uint32_t range, uint32_t total) {
  if constexpr (TModel::GROUPS == 1) {
    return model.TakeByDividend((coder.offset + 1) * total - 1, range);
  } else {
    return model.Take(QuantumTarget(coder.offset, total, coder.widthReciprocal, coder.shift));
  }
}

// The offset always lies within [0, high - low], so the target is below the total and some slot holds
// it whatever the input. The narrowed interval is never empty: its width is at least the range over
// the total rounded down (above 2^14 over at most 3800, so 4 or more), and the division for the next
// reciprocal, which runs beside the shifts, never divides by 0.
template <typename TModel>
unsigned DecodeSymbol(TModel& model, CCoderRegisters& coder, CBitInput& input) {
  const uint32_t range = coder.range;
  const uint32_t total = model.TotalFrequency();
  const uint64_t rangePerTotal = RangePerTotal(range, total);
  const CQuantumSymbolRange taken = TakeSymbol(model, coder, range, total);
  const uint32_t below = ScaleBy(taken.lower, rangePerTotal);
  const uint32_t width = ScaleBy(taken.upper, rangePerTotal) - below;
  coder.widthReciprocal = QuantumWidthReciprocal(width);
  coder.low += below;
  coder.offset -= below;
  // Each shift doubles the interval, out go the shared bits, and a straddling interval's toggled
  // second bits cancel between low and the code register, so the offset simply shifts. High follows
  // from low and the doubled range, so it need not be carried from one symbol to the next.
  const unsigned shifted = QuantumShiftCount(coder.low, coder.low + width - 1);
  coder.low = (coder.low << shifted) & 0x7FFF;
  coder.range = width << shifted;
  coder.offset = (coder.offset << shifted) | input.Read(shifted);
  coder.shift = shifted;
  return taken.symbol;
}

// Copies a match from earlier in the same buffer. A match closer than its length repeats the bytes
// it has just written, so its moves are no wider than its distance.
void CopyBehind(uint8_t* destination, uint32_t distance, uint32_t length) {
  const uint8_t* source = destination - distance;
  if (distance >= length) {
    std::memcpy(destination, source, length);
  } else if (distance == 1) {
    std::memset(destination, *source, length);
  } else if (distance >= 8) {
    uint32_t copied = 0;
    for (; copied + 8 <= length; copied += 8) std::memcpy(destination + copied, source + copied, 8);
    for (; copied < length; ++copied) destination[copied] = source[copied];
  } else {
    for (uint32_t copied = 0; copied < length; ++copied) destination[copied] = source[copied];
  }
}

// Decodes one block into the caller's output; the window receives the block once it is complete, so
// matches inside the block copy from the output itself and only older ones reach into the window.
class CQuantumBlockDecoder {
 public:
  CQuantumBlockDecoder(CQuantumCoderState& state, CQuantumContext& context) : state_(state), context_(context) {}

  int Decode(const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t wanted) {
    state_.failure = "";
    CBitInput bits(input, inputSize);
    CCoderRegisters coder;
    const int result = DecodeTokens(bits, coder, output, wanted);
    state_.low = coder.low;
    state_.high = coder.low + coder.range - 1;
    state_.code = coder.low + coder.offset;
    state_.lastBlockBits = bits.ConsumedBits();
    if (result != METHOD_OK) return result;
    if (bits.ConsumedBits() > (static_cast<uint64_t>(inputSize) + LOOKAHEAD_PAST_END) * 8) {
      return RefuseBlock("coded bytes exhausted");
    }
    return KeepInWindow(output, wanted) ? METHOD_OK : RefuseBlock(SPILL_FAILED);
  }

 private:
  // The coder's registers and the bit input are the caller's locals, where stores to the output
  // cannot alias them.
  int DecodeTokens(CBitInput& bits, CCoderRegisters& coder, uint8_t* output, uint32_t wanted) {
    CQuantumDecodingModels& models = state_.models;
    bits.Refill();
    coder.offset = bits.Read(16);
    uint8_t* next = output;
    uint8_t* const end = output + wanted;
    while (next < end) {
      bits.Refill();
      const unsigned selector = DecodeSymbol(models.selector, coder, bits);
      if (selector < QUANTUM_FIRST_MATCH_SELECTOR) {
        *next++ = static_cast<uint8_t>(DecodeSymbol(models.literals[selector], coder, bits));
        continue;
      }
      uint32_t length = 0;
      unsigned slot = 0;
      if (selector == QUANTUM_FIRST_MATCH_SELECTOR) {
        length = 3;
        slot = DecodeSymbol(models.positionsOf3, coder, bits);
      } else if (selector == QUANTUM_FIRST_MATCH_SELECTOR + 1) {
        length = 4;
        slot = DecodeSymbol(models.positionsOf4, coder, bits);
      } else {
        const unsigned lengthSlot = DecodeSymbol(models.lengths, coder, bits);
        length = QUANTUM_LENGTH_BASE[lengthSlot] + bits.Read(QUANTUM_LENGTH_EXTRA_BITS[lengthSlot]) +
                 QUANTUM_SHORTEST_CODED_LENGTH;
        bits.Refill();
        slot = DecodeSymbol(models.positionsOfLonger, coder, bits);
      }
      const uint32_t distance = QUANTUM_POSITION_BASE[slot] + bits.Read(QUANTUM_POSITION_EXTRA_BITS[slot]) + 1;
      if (length > static_cast<size_t>(end - next)) return RefuseBlock("match runs past the end of the block");
      if (!CopyMatchInPieces(output, next, end, distance, length) &&
          !CopyMatch(output, static_cast<uint32_t>(next - output), distance, length)) {
        return METHOD_BAD_DATA;
      }
      next += length;
    }
    return METHOD_OK;
  }

  // Most matches come from well inside the block or from one piece of the window kept in memory: they
  // are copied in moves of a fixed 16 bytes, from a source picked without a branch, since which of the
  // two holds a match is as good as random. A source inside the block lies at least one move behind,
  // so each move reads bytes already written. The bytes the last move writes past the match lie inside
  // the block and are written again by the tokens that follow; those it reads past the match lie
  // inside the block's earlier output or inside the window. The rest (near the block's end or the
  // window's, a match reaching from the window into the block, a window in the spill file) takes the
  // exact path.
  bool CopyMatchInPieces(const uint8_t* output, uint8_t* next, const uint8_t* end, uint32_t distance,
                         uint32_t length) const {
    const auto produced = static_cast<uint32_t>(next - output);
    const bool inBlock = distance <= produced;
    const uint32_t beforeBlock = distance - produced;  // meaningful only for a source in the window
    const uint32_t windowOffset = WindowOffsetBack(beforeBlock);
    const bool fromBlock = inBlock & (distance >= COPY_PIECE);
    const bool fromWindow = !inBlock & (context_.window != nullptr) & (beforeBlock >= length) &
                            (beforeBlock <= state_.historyLength) &
                            (windowOffset + length + COPY_REACH_PAST_MATCH <= context_.windowSize);
    const bool roomBehind = static_cast<size_t>(end - next) >= length + COPY_REACH_PAST_MATCH;
    if (!((fromBlock | fromWindow) & roomBehind)) return false;
    const uint8_t* source = fromBlock ? next - distance : context_.window + windowOffset;
    // Two moves whatever the length, so that only the rare match longer than both loops.
    std::memcpy(next, source, COPY_PIECE);
    std::memcpy(next + COPY_PIECE, source + COPY_PIECE, COPY_PIECE);
    for (uint32_t copied = 2 * COPY_PIECE; copied < length; copied += COPY_PIECE) {
      std::memcpy(next + copied, source + copied, COPY_PIECE);
    }
    return true;
  }

  // A failed check inside a block, for the steps that answer true or false.
  bool Reject(const char* reason) {
    state_.failure = reason;
    return false;
  }

  bool CopyMatch(uint8_t* output, uint32_t produced, uint32_t distance, uint32_t length) {
    uint8_t* destination = output + produced;
    if (distance > produced) {
      const uint32_t beforeBlock = distance - produced;
      if (beforeBlock > state_.historyLength) return Reject("match reaches before the window");
      const uint32_t fromWindow = length < beforeBlock ? length : beforeBlock;
      if (!ReadWindow(WindowOffsetBack(beforeBlock), destination, fromWindow)) return Reject(SPILL_FAILED);
      destination += fromWindow;
      length -= fromWindow;
    }
    CopyBehind(destination, distance, length);
    return true;
  }

  uint32_t WindowOffsetBack(uint32_t back) const {
    return (state_.windowPosition + context_.windowSize - back) & (context_.windowSize - 1);
  }

  bool ReadWindow(uint32_t offset, uint8_t* destination, uint32_t count) {
    const uint32_t first = Minimum(count, context_.windowSize - offset);
    return ReadWindowPiece(offset, destination, first) && ReadWindowPiece(0, destination + first, count - first);
  }

  bool KeepInWindow(const uint8_t* output, uint32_t size) {
    const uint32_t kept = Minimum(size, context_.windowSize);
    const uint32_t start = (state_.windowPosition + size - kept) & (context_.windowSize - 1);
    const uint32_t first = Minimum(kept, context_.windowSize - start);
    const uint8_t* source = output + size - kept;
    if (!WriteWindowPiece(start, source, first) || !WriteWindowPiece(0, source + first, kept - first)) return false;
    state_.windowPosition = (state_.windowPosition + size) & (context_.windowSize - 1);
    state_.historyLength = Minimum(state_.historyLength + size, context_.windowSize);
    return true;
  }

  // One contiguous piece of the window, in memory or through the spill pages.
  bool ReadWindowPiece(uint32_t offset, uint8_t* destination, uint32_t count) {
    if (context_.window == nullptr) return context_.spill.Read(offset, destination, count);
    std::memcpy(destination, context_.window + offset, count);
    return true;
  }

  bool WriteWindowPiece(uint32_t offset, const uint8_t* source, uint32_t count) {
    if (context_.window == nullptr) return context_.spill.Write(offset, source, count);
    if (count > 0) std::memcpy(context_.window + offset, source, count);
    return true;
  }

  CQuantumCoderState& state_;
  CQuantumContext& context_;
};

int QueryQuantumSize(uint32_t outputSize, unsigned /*windowExponent*/, uint32_t* inputSize) {
  if (outputSize == 0 || outputSize > MAX_BLOCK_OUTPUT) outputSize = MAX_BLOCK_OUTPUT;
  *inputSize = outputSize + QUANTUM_INPUT_EXTRA;
  return METHOD_OK;
}

int CreateQuantum(const DecoderCallbacks* callbacks, unsigned windowExponent, int /*cpuType*/, void** context) {
  *context = nullptr;
  if (windowExponent < QUANTUM_MIN_WINDOW_EXPONENT || windowExponent > QUANTUM_MAX_WINDOW_EXPONENT) {
    return METHOD_REFUSED;
  }
  void* memory = callbacks->alloc(sizeof(CQuantumContext));
  if (memory == nullptr) return METHOD_OUT_OF_MEMORY;
  auto* quantum = new (memory) CQuantumContext{};
  quantum->callbacks = *callbacks;
  quantum->windowExponent = windowExponent;
  quantum->windowSize = 1u << windowExponent;
  quantum->window = static_cast<uint8_t*>(callbacks->alloc(quantum->windowSize));
  if (quantum->window == nullptr) {
    const int opened = quantum->spill.Open(&quantum->callbacks, quantum->windowSize);
    if (opened != METHOD_OK) {
      callbacks->free(memory);
      return opened;
    }
  }
  StartStream(*quantum);
  *context = quantum;
  return METHOD_OK;
}

// A context that no longer owns the process-wide state (another Quantum folder started since) fails
// its block rather than decoding with the other stream's models and window.
int DecompressQuantum(void* context, const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputWanted,
                      bool /*mayEndFolder*/, const uint8_t** bytes, uint32_t* produced) {
  *bytes = output;
  *produced = 0;
  CQuantumContext* quantum = ContextFrom(context);
  if (quantum == nullptr) return METHOD_BAD_CONTEXT;
  if (QuantumCoderState.owner != quantum) return RefuseBlock("another Quantum folder was started since");
  if (outputWanted > MAX_BLOCK_OUTPUT) return RefuseBlock("block larger than 32768 bytes");
  CQuantumBlockDecoder decoder(QuantumCoderState, *quantum);
  const int result = decoder.Decode(input, inputSize, output, outputWanted);
  if (result == METHOD_OK) *produced = outputWanted;
  return result;
}

int ResetQuantum(void* context) {
  CQuantumContext* quantum = ContextFrom(context);
  if (quantum == nullptr) return METHOD_BAD_CONTEXT;
  StartStream(*quantum);
  return METHOD_OK;
}

int DestroyQuantum(void* context) {
  CQuantumContext* quantum = ContextFrom(context);
  if (quantum == nullptr) return METHOD_BAD_CONTEXT;
  if (quantum->window != nullptr)
    quantum->callbacks.free(quantum->window);
  else
    quantum->spill.Close();
  if (QuantumCoderState.owner == quantum) QuantumCoderState.owner = nullptr;
  quantum->tag = 0;
  const PFNFREE release = quantum->callbacks.free;
  release(quantum);
  return METHOD_OK;
}

const char* QuantumFailureReason(void* context) {
  return ContextFrom(context) != nullptr ? QuantumCoderState.failure : "";
}

}  // namespace

const MethodOperations QuantumMethod = {QueryQuantumSize, CreateQuantum,  DecompressQuantum,
                                        ResetQuantum,     DestroyQuantum, QuantumFailureReason};

}  // namespace cab
