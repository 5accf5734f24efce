// The Intel E8 call translation of LZX. Before compression, the 32-bit operand after each E8 byte
// (a call's relative target) is made absolute, so repeated calls to one function look alike; the
// decoder turns it back. Only the first 32768 frames since the stream's start are translated, and in
// each frame only an E8 byte lying more than 10 bytes before the frame's end: a frame of 10 bytes or
// fewer is left as it is.
#pragma once

#include <cstdint>

namespace cab {

constexpr uint32_t LZX_TRANSLATED_FRAME_LIMIT = 32768;
constexpr uint32_t LZX_UNTRANSLATED_FRAME_TAIL = 10;

struct CLzxFrameTranslation {
  uint32_t translationSize;  // from the stream header; 0 turns the translation off
  uint32_t frameIndex;       // frames produced since the stream's start
  uint32_t framePosition;    // where the frame starts in the stream's output
};

// Encoder side: relative operands to absolute ones, in place.
void TranslateCallsToAbsolute(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size);
// Decoder side: absolute operands back to relative ones, in place.
void TranslateCallsToRelative(const CLzxFrameTranslation& frame, uint8_t* bytes, uint32_t size);
// Whether the frame holds an E8 byte that the translation looks at; without one it changes nothing.
bool FrameHasCallsToTranslate(const CLzxFrameTranslation& frame, const uint8_t* bytes, uint32_t size);

}  // namespace cab
