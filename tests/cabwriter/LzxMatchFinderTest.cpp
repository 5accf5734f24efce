// The LZX match finder reaches exactly as far back as the window allows, also after its buffer has slid
// and at 2^21, where the round trips would be too slow under the sanitizers, and finds a repeat that
// begins in the last bytes of a block.
#include "LzxMatchFinder.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace writertest {
namespace {

constexpr uint32_t BLOCK = 32768;
constexpr uint32_t CHUNK = 64;

struct CRepeatCase {
  unsigned windowExponent;
  uint32_t first;     // where the chunk lies first; zeros everywhere else
  int64_t distance;   // from the window size when negative
  bool found;
};

uint32_t DistanceOf(const CRepeatCase& repeat) {
  const int64_t window = int64_t{1} << repeat.windowExponent;
  return static_cast<uint32_t>(repeat.distance < 0 ? window + repeat.distance : repeat.distance);
}

class CLzxRepeatDistance : public ::testing::TestWithParam<CRepeatCase> {};

TEST_P(CLzxRepeatDistance, FoundWithinTheWindowOnly) {
  const CRepeatCase& repeat = GetParam();
  const uint32_t second = repeat.first + DistanceOf(repeat);
  std::string stream(second + CHUNK + BLOCK, '\0');
  const std::string chunk = RandomData(CHUNK, 7);
  stream.replace(repeat.first, CHUNK, chunk);
  stream.replace(second, CHUNK, chunk);

  // Blocks go in one by one and every position is inserted before the next is searched, as the encoder
  // does; only the second copy is searched.
  cabwriter::CLzxMatchFinder finder(repeat.windowExponent);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  cabwriter::CLzxOccurrence occurrence;
  for (uint32_t start = 0; start <= second; start += BLOCK) {
    const uint32_t size = std::min<uint32_t>(BLOCK, static_cast<uint32_t>(stream.size()) - start);
    finder.Append(bytes + start, size);
    if (second >= start + size) {
      finder.InsertUntil(start + size);
      continue;
    }
    finder.InsertUntil(second);
    occurrence = finder.FindLongest(second, std::min<uint32_t>(257, start + size - second), 3, finder.MaxOffset(second));
  }

  if (repeat.found) {
    EXPECT_EQ(occurrence.offset, DistanceOf(repeat));
    EXPECT_GE(occurrence.length, CHUNK);
  } else {
    EXPECT_EQ(occurrence.length, 0u) << "offset " << occurrence.offset;
  }
}

// 2^w - 3 is the farthest offset a match may have; the chunks lie past the first time the buffer slides.
INSTANTIATE_TEST_SUITE_P(Cases, CLzxRepeatDistance,
                         ::testing::Values(CRepeatCase{15, 70000, -3, true}, CRepeatCase{15, 70000, -2, false},
                                           CRepeatCase{17, 200000, -3, true}, CRepeatCase{17, 200000, -2, false},
                                           CRepeatCase{21, 2200000, -3, true}, CRepeatCase{21, 2200000, -2, false},
                                           CRepeatCase{15, 3 * BLOCK - 2, 1000, true},
                                           CRepeatCase{21, 5 * BLOCK - 1, 70000, true}),
                         [](const ::testing::TestParamInfo<CRepeatCase>& parameter) {
                           const CRepeatCase& repeat = parameter.param;
                           return "window" + std::to_string(repeat.windowExponent) + "_at" + std::to_string(repeat.first) +
                                  "_back" + std::to_string(DistanceOf(repeat)) + (repeat.found ? "_found" : "_missed");
                         });

}  // namespace
}  // namespace writertest
