// The method slot: the five operations every compressed method offers the container, called in this
// order over the life of a folder's method: size query, create, then decompress and reset any number of
// times, destroy. Results are 0 for success.
#pragma once

#include "CabinetFormat.h"
#include "Fdi.h"

#include <cstdint>

namespace cab {

// The decoder's callbacks as a method may use them (memory, and files for Quantum's spill file).
struct DecoderCallbacks {
  PFNALLOC alloc;
  PFNFREE free;
  PFNOPEN open;
  PFNREAD read;
  PFNWRITE write;
  PFNCLOSE close;
  PFNSEEK seek;
};

enum : int {
  METHOD_OK = 0,
  METHOD_OUT_OF_MEMORY = 1,  // create: memory ran out
  METHOD_REFUSED = 2,        // create or size query: parameters refused
  METHOD_BAD_DATA = 3,       // decompress: the block cannot be decoded
  METHOD_BAD_CONTEXT = 4,    // the context's tag is wrong
};

struct MethodOperations {
  // Input buffer size for the method without creating anything; windowExponent is bits 8-12 of
  // typeCompress (ignored by MSZIP).
  int (*querySize)(uint32_t outputSize, unsigned windowExponent, uint32_t* inputSize);
  int (*create)(const DecoderCallbacks* callbacks, unsigned windowExponent, int cpuType, void** context);
  // MSZIP is asked for at most MAX_BLOCK_OUTPUT bytes and stops at the end of the block's stream;
  // Quantum and LZX are asked for exactly the block's cbUncomp. mayEndFolder: no later block of the
  // folder is known, so the block may be its last; a method that can tell a block's coded data ended
  // early refuses that only of blocks that are not. *bytes receives where the produced bytes are: in
  // output, or, where they lie whole and final in the method's own window, there, so that a block is
  // not copied only to be written out; they stay there until the context's next call.
  int (*decompress)(void* context, const uint8_t* input, uint32_t inputSize, uint8_t* output, uint32_t outputWanted,
                    bool mayEndFolder, const uint8_t** bytes, uint32_t* produced);
  int (*reset)(void* context);
  int (*destroy)(void* context);
  // Which check the last failed decompress call broke, for a person to read; "" when none is known.
  const char* (*failureReason)(void* context);
};

extern const MethodOperations MszipMethod;
extern const MethodOperations QuantumMethod;
extern const MethodOperations LzxMethod;

}  // namespace cab
