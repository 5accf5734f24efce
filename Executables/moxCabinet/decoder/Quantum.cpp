#include "Quantum.h"

#include "QuantumFormat.h"
#include "QuantumSpillWindow.h"

#include <cstring>
#include <new>

namespace cab {

CQuantumCoderState QuantumCoderState;

namespace {

constexpr uint32_t QUANTUM_INPUT_EXTRA = 10240;
constexpr uint32_t SHORT_COPY = 32;
// Input bytes the coder may look ahead past a block's end: the final code register is 16 bits wide.
constexpr uint32_t LOOKAHEAD_PAST_END = 2;
constexpr const char* SPILL_FAILED = "spill file transfer failed";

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

uint32_t ScaleToRange(uint32_t frequency, uint32_t range, uint32_t total) {
  return static_cast<uint32_t>((uint64_t{frequency} * range * TOTAL_RECIPROCALS.of[total]) >> RECIPROCAL_SHIFT);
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

// Most significant bit first; past the end of the block it reads zeros, and the count of bits taken
// tells the caller how far it ran past.
class CBitInput {
 public:
  CBitInput(const uint8_t* data, uint32_t size) : next_(data), end_(data + size) {}

  uint32_t Read(unsigned count) {
    if (count == 0) return 0;
    if (available_ < count) Refill();
    const auto value = static_cast<uint32_t>(buffer_ >> (64 - count));
    buffer_ <<= count;
    available_ -= count;
    consumedBits_ += count;
    return value;
  }

  uint64_t ConsumedBits() const { return consumedBits_; }

 private:
  void Refill() {
    while (available_ <= 56) {
      const uint64_t byte = next_ < end_ ? *next_++ : 0;
      buffer_ |= byte << (56 - available_);
      available_ += 8;
    }
  }

  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  unsigned available_ = 0;
  uint64_t consumedBits_ = 0;
};

// Decodes one block into the caller's output; the window receives the block once it is complete, so
// matches inside the block copy from the output itself and only older ones reach into the window.
class CQuantumBlockDecoder {
 public:
  CQuantumBlockDecoder(CQuantumCoderState& state, CQuantumContext& context, const uint8_t* input, uint32_t inputSize)
      : state_(state), context_(context), input_(input, inputSize), inputSize_(inputSize) {}

  int Decode(uint8_t* output, uint32_t wanted) {
    state_.failure = "";
    const int result = DecodeFrame(output, wanted);
    state_.low = low_;
    state_.high = high_;
    state_.code = code_;
    state_.lastBlockBits = input_.ConsumedBits();
    return result;
  }

 private:
  // The coder registers live in the decoder while it runs, where stores to the output cannot alias them.
  int DecodeFrame(uint8_t* output, uint32_t wanted) {
    code_ = input_.Read(16);
    uint32_t produced = 0;
    while (produced < wanted) {
      const unsigned selector = DecodeSymbol(state_.models.selector);
      if (selector < QUANTUM_FIRST_MATCH_SELECTOR) {
        output[produced++] = static_cast<uint8_t>(DecodeSymbol(state_.models.literals[selector]));
        continue;
      }
      const uint32_t length = DecodeMatchLength(selector);
      const unsigned slot = DecodeSymbol(state_.models.positions[selector - QUANTUM_FIRST_MATCH_SELECTOR]);
      const uint32_t distance = QUANTUM_POSITION_BASE[slot] + input_.Read(QUANTUM_POSITION_EXTRA_BITS[slot]) + 1;
      if (length > wanted - produced) return RefuseBlock("match runs past the end of the block");
      if (!CopyMatch(output, produced, distance, length)) return METHOD_BAD_DATA;
      produced += length;
    }
    if (input_.ConsumedBits() > (static_cast<uint64_t>(inputSize_) + LOOKAHEAD_PAST_END) * 8) {
      return RefuseBlock("coded bytes exhausted");
    }
    return KeepInWindow(output, wanted) ? METHOD_OK : RefuseBlock(SPILL_FAILED);
  }

  // A failed check inside a block, for the steps that answer true or false.
  bool Reject(const char* reason) {
    state_.failure = reason;
    return false;
  }

  uint32_t DecodeMatchLength(unsigned selector) {
    if (selector == QUANTUM_FIRST_MATCH_SELECTOR) return 3;
    if (selector == QUANTUM_FIRST_MATCH_SELECTOR + 1) return 4;
    const unsigned slot = DecodeSymbol(state_.models.lengths);
    return QUANTUM_LENGTH_BASE[slot] + input_.Read(QUANTUM_LENGTH_EXTRA_BITS[slot]) + QUANTUM_SHORTEST_CODED_LENGTH;
  }

  // The code register always lies within [low, high], so the target is below the total and some
  // slot holds it whatever the input.
  unsigned DecodeSymbol(CQuantumModel& model) {
    const uint32_t range = high_ - low_ + 1;
    const uint32_t total = model.TotalFrequency();
    const uint32_t target = ((code_ - low_ + 1) * total - 1) / range;
    const unsigned slot = model.FindSlot(target);
    high_ = low_ + ScaleToRange(model.CumulativeAt(slot), range, total) - 1;
    low_ = low_ + ScaleToRange(model.CumulativeAt(slot + 1), range, total);
    const unsigned symbol = model.SymbolAt(slot);
    model.Update(slot);
    Renormalize();
    return symbol;
  }

  // Shifts out the leading bits low and high share, then the near-converged middle bits (low 01...,
  // high 10...) one at a time, until the two differ in their top bit and the interval is wide enough.
  void Renormalize() {
    for (;;) {
      const uint32_t differing = (low_ ^ high_) & 0xFFFF;
      const unsigned settled = differing == 0 ? 16u : static_cast<unsigned>(__builtin_clz(differing)) - 16u;
      if (settled > 0) Shift(settled);
      // One test of both registers: written as two, compilers merge them through memory into a
      // wide load that waits for the two narrow stores before it.
      if ((low_ & ~high_ & 0x4000) == 0) return;
      code_ ^= 0x4000;
      low_ &= 0x3FFF;
      high_ |= 0x4000;
      Shift(1);
    }
  }

  void Shift(unsigned count) {
    low_ = (low_ << count) & 0xFFFF;
    high_ = ((high_ << count) | ((1u << count) - 1)) & 0xFFFF;
    code_ = ((code_ << count) | input_.Read(count)) & 0xFFFF;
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
    CopyWithinOutput(destination, distance, length);
    return true;
  }

  uint32_t WindowOffsetBack(uint32_t back) const {
    return (state_.windowPosition + context_.windowSize - back) & (context_.windowSize - 1);
  }

  // Overlapping copies repeat the bytes just written, as a match shorter than its length means.
  static void CopyWithinOutput(uint8_t* destination, uint32_t distance, uint32_t length) {
    const uint8_t* source = destination - distance;
    if (distance == 1) {
      std::memset(destination, *source, length);
      return;
    }
    uint32_t copied = 0;
    if (distance >= 8) {
      for (; copied + 8 <= length; copied += 8) std::memcpy(destination + copied, source + copied, 8);
    }
    for (; copied < length; ++copied) destination[copied] = source[copied];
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
    const uint8_t* source = context_.window + offset;
    // Most matches are short: a plain loop beats a library call for them.
    if (count < SHORT_COPY) {
      for (uint32_t copied = 0; copied < count; ++copied) destination[copied] = source[copied];
    } else {
      std::memcpy(destination, source, count);
    }
    return true;
  }

  bool WriteWindowPiece(uint32_t offset, const uint8_t* source, uint32_t count) {
    if (context_.window == nullptr) return context_.spill.Write(offset, source, count);
    if (count > 0) std::memcpy(context_.window + offset, source, count);
    return true;
  }

  CQuantumCoderState& state_;
  CQuantumContext& context_;
  CBitInput input_;
  uint32_t inputSize_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFF;
  uint32_t code_ = 0;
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
                      bool /*mayEndFolder*/, uint32_t* produced) {
  *produced = 0;
  CQuantumContext* quantum = ContextFrom(context);
  if (quantum == nullptr) return METHOD_BAD_CONTEXT;
  if (QuantumCoderState.owner != quantum) return RefuseBlock("another Quantum folder was started since");
  if (outputWanted > MAX_BLOCK_OUTPUT) return RefuseBlock("block larger than 32768 bytes");
  CQuantumBlockDecoder decoder(QuantumCoderState, *quantum, input, inputSize);
  const int result = decoder.Decode(output, outputWanted);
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
