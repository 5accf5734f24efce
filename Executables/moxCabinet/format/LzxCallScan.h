// Where the E8 bytes lie in a step of the call translation's search, as a mask with bit i set for
// bytes[i]: through SSE2 where the target processor has it, in plain code elsewhere (the 32-bit
// Windows build). Both give the same answers; only this header knows which one is built.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cab {

using CCallByteMask = uint64_t;

constexpr uint32_t LZX_CALL_SCAN_STEP = 64;
constexpr uint8_t LZX_CALL_BYTE = 0xE8;

inline unsigned LowestCallByte(CCallByteMask mask) { return static_cast<unsigned>(__builtin_ctzll(mask)); }

// The plain form, for processors without SSE2; built everywhere, so that both forms are tested.
inline CCallByteMask FindCallBytesPortably(const uint8_t* bytes) {
  CCallByteMask mask = 0;
  for (unsigned i = 0; i < LZX_CALL_SCAN_STEP; ++i) mask |= CCallByteMask{bytes[i] == LZX_CALL_BYTE} << i;
  return mask;
}

#if defined(__SSE2__)

// Reads LZX_CALL_SCAN_STEP bytes, without any alignment.
inline CCallByteMask FindCallBytes(const uint8_t* bytes) {
  const __m128i calls = _mm_set1_epi8(static_cast<char>(LZX_CALL_BYTE));
  CCallByteMask mask = 0;
  for (unsigned lane = 0; lane < LZX_CALL_SCAN_STEP / 16; ++lane) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes) + lane);
    const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, calls)));
    mask |= CCallByteMask{found} << (16 * lane);
  }
  return mask;
}

#else

inline CCallByteMask FindCallBytes(const uint8_t* bytes) { return FindCallBytesPortably(bytes); }

#endif

}  // namespace cab
