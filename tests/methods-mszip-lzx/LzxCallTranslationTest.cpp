// LZX's E8 call translation on single frames, both ways, against a translation that looks at every
// byte in turn: the frames put E8 bytes where a search in steps could go wrong (inside an operand,
// in runs, across steps, at the edge of the untranslated tail, in frames shorter than a step) and
// operands at the limits of the translated range.
#include "LzxCallScan.h"
#include "LzxCallTranslation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace cab::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t FILLER = 0x90;

int32_t OperandAt(const Bytes& bytes, size_t index) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + index + 1, 4);
  return value;
}

void PutOperand(Bytes* bytes, size_t index, int64_t value) {
  const auto stored = static_cast<uint32_t>(value);
  std::memcpy(bytes->data() + index + 1, &stored, 4);
}

void PutCall(Bytes* bytes, size_t index, int64_t operand) {
  (*bytes)[index] = 0xE8;
  PutOperand(bytes, index, operand);
}

enum class Direction { TO_ABSOLUTE, TO_RELATIVE };

// The rule as written: look at each byte of the frame but its last ten; an E8 byte's operand is
// translated when -position <= operand < translationSize, and its four bytes are not looked at.
Bytes TranslateByteByByte(const CLzxFrameTranslation& frame, Bytes bytes, Direction direction) {
  if (frame.translationSize == 0 || frame.frameIndex >= 32768 || bytes.size() <= 10) return bytes;
  const int64_t size = frame.translationSize;
  size_t index = 0;
  while (index < bytes.size() - 10) {
    if (bytes[index] != 0xE8) {
      ++index;
      continue;
    }
    const int64_t position = int64_t{frame.framePosition} + static_cast<int64_t>(index);
    const int64_t value = OperandAt(bytes, index);
    if (value >= -position && value < size) {
      if (direction == Direction::TO_RELATIVE) {
        PutOperand(&bytes, index, value >= 0 ? value - position : value + size);
      } else {
        PutOperand(&bytes, index, value < size - position ? value + position : value - size);
      }
    }
    index += 5;
  }
  return bytes;
}

Bytes Translate(const CLzxFrameTranslation& frame, Bytes bytes, Direction direction) {
  const auto size = static_cast<uint32_t>(bytes.size());
  if (direction == Direction::TO_RELATIVE) {
    TranslateCallsToRelative(frame, bytes.data(), size);
  } else {
    TranslateCallsToAbsolute(frame, bytes.data(), size);
  }
  return bytes;
}

std::string Describe(const CLzxFrameTranslation& frame, size_t size) {
  return "translation size " + std::to_string(frame.translationSize) + ", frame " + std::to_string(frame.frameIndex) +
         " at " + std::to_string(frame.framePosition) + ", " + std::to_string(size) + " bytes";
}

// Both directions agree with the byte-by-byte rule, and each undoes the other where no target wraps
// past 32 bits: beyond a translation size of 2^31, an absolute target may come out negative.
void ExpectAsByteByByte(const CLzxFrameTranslation& frame, const Bytes& bytes, const std::string& name) {
  SCOPED_TRACE(name + ": " + Describe(frame, bytes.size()));
  for (const Direction direction : {Direction::TO_ABSOLUTE, Direction::TO_RELATIVE}) {
    const Bytes translated = Translate(frame, bytes, direction);
    ASSERT_EQ(translated, TranslateByteByByte(frame, bytes, direction))
        << (direction == Direction::TO_RELATIVE ? "to relative" : "to absolute");
    if (frame.translationSize > 0x80000000u) continue;
    const Direction back = direction == Direction::TO_RELATIVE ? Direction::TO_ABSOLUTE : Direction::TO_RELATIVE;
    ASSERT_EQ(Translate(frame, translated, back), bytes) << "round trip";
  }
}

struct CHandMadeFrame {
  const char* name;
  CLzxFrameTranslation frame;
  size_t size;
  void (*fill)(Bytes* bytes, const CLzxFrameTranslation& frame);
};

constexpr uint32_t TRANSLATION = 12000000;
constexpr uint32_t STEP = LZX_CALL_SCAN_STEP;

const CHandMadeFrame HAND_MADE_FRAMES[] = {
    {"an E8 byte inside the operand of the one before, and one right after it",
     {TRANSLATION, 3, 3 * 32768},
     64,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       PutCall(bytes, 0, 0x00E8E800);
       PutCall(bytes, 5, 1000);
     }},
    {"a run of E8 bytes whose operands are all in range",
     {TRANSLATION, 12208, 12208u * 32768},
     3 * STEP,
     [](Bytes* bytes, const CLzxFrameTranslation&) { std::memset(bytes->data() + 10, 0xE8, 2 * STEP); }},
    {"a run of E8 bytes across the end of the search",
     {TRANSLATION, 12208, 12208u * 32768},
     STEP + 21,
     [](Bytes* bytes, const CLzxFrameTranslation&) { std::memset(bytes->data(), 0xE8, bytes->size()); }},
    {"E8 bytes whose operands cross from one search step into the next",
     {TRANSLATION, 1, 32768},
     7 * STEP,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       // Step k's call lies k bytes before its end; an E8 byte is its operand's last byte, and another
       // follows the operand.
       for (size_t k = 1; k <= 5; ++k) {
         const size_t call = k * STEP - k;
         PutCall(bytes, call, 77);
         (*bytes)[call + 4] = 0xE8;
         PutCall(bytes, call + 5, 1000);
       }
     }},
    {"E8 bytes at the ends of the sixteen-byte lanes of a step",
     {TRANSLATION, 0, 0},
     2 * STEP + 20,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       for (size_t index = 15; index + 15 < bytes->size(); index += 16) PutCall(bytes, index, 40);
     }},
    {"an E8 byte at the last searched position",
     {TRANSLATION, 2, 65536},
     200,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 200 - 11, 3); }},
    {"an E8 byte at the first unsearched position",
     {TRANSLATION, 2, 65536},
     200,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 200 - 10, 3); }},
    {"the last step's first byte is the last searched one",
     {TRANSLATION, 2, 65536},
     STEP + 11,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       PutCall(bytes, STEP, 9);
       (*bytes)[STEP + 1] = 0xE8;
     }},
    {"the shortest frame that is translated",
     {TRANSLATION, 7, 7 * 32768},
     11,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 0, 100); }},
    {"a frame of ten bytes is left as it is",
     {TRANSLATION, 7, 7 * 32768},
     10,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 0, 100); }},
    {"a frame shorter than a step, E8 bytes throughout",
     {TRANSLATION, 7, 7 * 32768},
     STEP - 3,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       for (size_t index = 0; index + 5 <= bytes->size(); index += 6) PutCall(bytes, index, -3);
     }},
    {"a frame of exactly one step and its tail",
     {TRANSLATION, 7, 7 * 32768},
     STEP + 10,
     [](Bytes* bytes, const CLzxFrameTranslation&) {
       PutCall(bytes, 0, 1);
       PutCall(bytes, STEP - 1, 2);
     }},
    {"operands at the limits of the range",
     {TRANSLATION, 5, 5 * 32768},
     1000,
     [](Bytes* bytes, const CLzxFrameTranslation& frame) {
       const int64_t size = frame.translationSize;
       const int64_t limits[] = {0, -1, size - 1, size, size + 1, INT32_MIN, INT32_MAX};
       size_t index = 0;
       for (const int64_t value : limits) {
         PutCall(bytes, index, value);
         index += 7;
       }
       // Limits that depend on the E8 byte's own position: -position either side, and where the
       // encoder's absolute target wraps to a negative one.
       for (const int64_t shift : {-1, 0, 1}) {
         for (const int64_t base : {int64_t{0}, size}) {
           const int64_t position = int64_t{frame.framePosition} + static_cast<int64_t>(index);
           PutCall(bytes, index, base - position + shift);
           index += 9;
         }
       }
     }},
    {"the largest translation size",
     {0xFFFFFFFFu, 100, 100 * 32768},
     300,
     [](Bytes* bytes, const CLzxFrameTranslation& frame) {
       PutCall(bytes, 0, INT32_MIN);
       PutCall(bytes, 5, INT32_MAX);
       for (size_t index = 10; index < 30; index += 10) {
         const int64_t position = int64_t{frame.framePosition} + static_cast<int64_t>(index);
         PutCall(bytes, index, -position);
         PutCall(bytes, index + 5, -position - 1);
       }
     }},
    {"translation off", {0, 0, 0}, 100, [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 0, 10); }},
    {"the last translated frame",
     {TRANSLATION, 32767, 32767u * 32768},
     100,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 0, 10); }},
    {"the first frame past the translated ones",
     {TRANSLATION, 32768, 32768u * 32768},
     100,
     [](Bytes* bytes, const CLzxFrameTranslation&) { PutCall(bytes, 0, 10); }},
};

TEST(LzxCallTranslation, HandMadeFramesTranslateAsByteByByte) {
  for (const CHandMadeFrame& test : HAND_MADE_FRAMES) {
    Bytes bytes(test.size, FILLER);
    test.fill(&bytes, test.frame);
    ExpectAsByteByByte(test.frame, bytes, test.name);
  }
}

TEST(LzxCallTranslation, TargetsComeOutAsWorkedOutByHand) {
  // Frame 2 of a stream, 65536 bytes in, translation size 1,000,000.
  const CLzxFrameTranslation frame{1000000, 2, 65536};
  Bytes bytes(100, FILLER);
  PutCall(&bytes, 0, 0x00E8E800);  // absolute 15263744: past the range, and its operand's E8 bytes unsearched
  PutCall(&bytes, 5, 65541 + 7);   // absolute: relative 7
  PutCall(&bytes, 10, -65546);     // -position: translated, to -65546 + 1000000
  PutCall(&bytes, 15, -65552);     // below -position: left alone
  PutCall(&bytes, 20, 999999);     // the range's last value
  PutCall(&bytes, 90, 1);          // among the last ten bytes: left alone
  const Bytes relative = Translate(frame, bytes, Direction::TO_RELATIVE);
  EXPECT_EQ(OperandAt(relative, 0), 0x00E8E800);
  EXPECT_EQ(OperandAt(relative, 5), 7);
  EXPECT_EQ(OperandAt(relative, 10), 1000000 - 65546);
  EXPECT_EQ(OperandAt(relative, 15), -65552);
  EXPECT_EQ(OperandAt(relative, 20), 999999 - 65556);
  EXPECT_EQ(OperandAt(relative, 90), 1);
}

// Bytes one in four of which is an E8 byte, with operands written over them here and there from
// around the translated range's limits for the positions they land at.
Bytes DenseCalls(std::mt19937& random, size_t size, const CLzxFrameTranslation& frame) {
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = random() % 4 == 0 ? 0xE8 : static_cast<uint8_t>(random());
  if (size < 5) return bytes;
  const int64_t translation = frame.translationSize;
  for (size_t i = 0; i < size / 8; ++i) {
    const size_t index = random() % (size - 4);
    const int64_t position = int64_t{frame.framePosition} + static_cast<int64_t>(index) - 1;
    const int64_t anchors[] = {-position, translation, translation - position, 0,
                               static_cast<int64_t>(random() % (translation + 1))};
    const int64_t value = anchors[random() % 5] + static_cast<int64_t>(random() % 5) - 2;
    const auto stored = static_cast<uint32_t>(value);
    std::memcpy(bytes.data() + index, &stored, 4);
  }
  return bytes;
}

TEST(LzxCallTranslation, FramesDenseInE8BytesTranslateAsByteByByte) {
  std::mt19937 random(15);
  const uint32_t translationSizes[] = {1, 5000, 32768, 12000000, 0x7FFFFFFF, 0xFFFFFFFF};
  const uint32_t frameIndices[] = {0, 1, 17, 1000, 32767};
  const size_t sizes[] = {0, 1, 10, 11, 12, 15, 16, 17, 63, 64, 65, 73, 74, 75, 127, 138, 200, 1000, 32768};
  for (const uint32_t translationSize : translationSizes) {
    for (const uint32_t frameIndex : frameIndices) {
      for (const size_t size : sizes) {
        // Frames of a cabinet start at multiples of 32768; the translation takes any position.
        const auto shift = static_cast<uint32_t>(random() % 2 == 0 ? 0 : random() % (frameIndex * 32 + 1));
        const uint32_t framePosition = frameIndex * 32768 - shift;
        const CLzxFrameTranslation frame{translationSize, frameIndex, framePosition};
        ExpectAsByteByByte(frame, DenseCalls(random, size, frame), "dense E8 bytes");
      }
    }
  }
}

// The decoder hands out a frame untranslated, straight from its window, when it is told that the
// frame holds no E8 byte the translation looks at: a lone E8 byte at every place around the start of
// the untranslated tail, in frames that are translated and frames that are not.
TEST(LzxCallTranslation, AFrameIsSaidToNeedNoTranslationOnlyWhenItComesOutUnchanged) {
  const CLzxFrameTranslation frames[] = {{1000000, 2, 65536}, {0, 2, 65536}, {1000000, 32768, 32768u * 32768}};
  for (const CLzxFrameTranslation& frame : frames) {
    for (const size_t size : {size_t{0}, size_t{10}, size_t{11}, size_t{16}, size_t{100}, size_t{32768}}) {
      for (size_t call = size >= 16 ? size - 16 : 0; call <= size; ++call) {  // call == size: no E8 byte
        Bytes bytes(size, FILLER);
        if (call < size) bytes[call] = 0xE8;
        // Its operand 10, as much of it as the frame holds: in the translated range wherever it is read.
        for (size_t i = call + 1; i < size && i < call + 5; ++i) bytes[i] = i == call + 1 ? 10 : 0;
        const bool searched = frame.translationSize != 0 && frame.frameIndex < 32768 && call + 10 < size;
        const std::string where =
            std::to_string(frame.frameIndex) + "/" + std::to_string(size) + "/" + std::to_string(call);
        EXPECT_EQ(FrameHasCallsToTranslate(frame, bytes.data(), static_cast<uint32_t>(size)), searched) << where;
        EXPECT_EQ(Translate(frame, bytes, Direction::TO_RELATIVE) == bytes, !searched) << where;
      }
    }
  }
}

TEST(LzxCallTranslation, BothSearchFormsFindTheSameE8Bytes) {
  std::mt19937 random(8);
  Bytes bytes(LZX_CALL_SCAN_STEP);
  for (unsigned round = 0; round < 2000; ++round) {
    const unsigned density = 1 + round % 8;
    for (uint8_t& byte : bytes) byte = random() % density == 0 ? 0xE8 : static_cast<uint8_t>(random());
    CCallByteMask expected = 0;
    for (unsigned i = 0; i < LZX_CALL_SCAN_STEP; ++i) expected |= CCallByteMask{bytes[i] == 0xE8} << i;
    ASSERT_EQ(FindCallBytesPortably(bytes.data()), expected);
    ASSERT_EQ(FindCallBytes(bytes.data()), expected);
  }
}

}  // namespace
}  // namespace cab::test
