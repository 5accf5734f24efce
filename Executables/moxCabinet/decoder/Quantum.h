// The Quantum method: an arithmetic decoder over adaptive frequency models feeding an LZ77 window.
// The coder state, the models and the window position are process-wide (QuantumCoderState): one
// Quantum folder is decoded at a time per process, by the context that last was created or reset.
#pragma once

#include "MethodSlot.h"
#include "QuantumDecodingModel.h"

#include <cstdint>

namespace cab {

constexpr uint32_t QUANTUM_CONTEXT_TAG = 0x43494451;  // "QDIC"

struct CQuantumCoderState {
  const void* owner = nullptr;  // the context whose stream the rest of this state belongs to
  CQuantumDecodingModels models;
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t code = 0;
  uint32_t windowPosition = 0;  // where the next decoded byte goes in the window
  uint32_t historyLength = 0;   // decoded bytes the window holds, up to its size
  // Coded bits the last block took: the 16 the code register loads at its start, every bit shifted
  // in after, and the raw extra bits of match lengths and positions.
  uint64_t lastBlockBits = 0;
  const char* failure = "";  // why the last block failed
};

extern CQuantumCoderState QuantumCoderState;

}  // namespace cab
