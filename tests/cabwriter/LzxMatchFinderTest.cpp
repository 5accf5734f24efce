// The LZX match finder reaches exactly as far back as the window allows, also after its buffer has slid
// and at 2^21, where the round trips would be too slow under the sanitizers, and finds a repeat that
// begins in the last bytes of a block, also 2^24 bytes into a folder; and every occurrence it reports to
// a parse by price holds.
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
  uint32_t first;    // where the chunk lies first; zeros everywhere else
  int64_t distance;  // from the window size when negative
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
    occurrence =
        finder.FindLongest(second, std::min<uint32_t>(257, start + size - second), 3, finder.MaxOffset(second));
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
                           return "window" + std::to_string(repeat.windowExponent) + "_at" +
                                  std::to_string(repeat.first) + "_back" + std::to_string(DistanceOf(repeat)) +
                                  (repeat.found ? "_found" : "_missed");
                         });

// A bucket remembers only the low bits of a position, so a way left behind long ago must not be taken
// for the position searched 2^24 bytes after it: that would be a match with offset 0. A chunk lies far
// back, its first half just within the window, and the whole chunk again exactly 2^24 bytes after the
// first; only the positions around the chunks are inserted, so their bucket is never refreshed.
TEST(LzxMatchFinder, AWayFarBehindIsNeverTakenForALaterPosition) {
  constexpr uint32_t FAR = 1000;
  constexpr uint32_t SEARCHED = FAR + (uint32_t{1} << 24);
  const std::string chunk = RandomData(CHUNK, 11);
  for (const unsigned windowExponent : {15u, 21u}) {
    const uint32_t farthest = (uint32_t{1} << windowExponent) - 3;
    const uint32_t near = SEARCHED - farthest;
    std::string stream(SEARCHED + BLOCK, '\0');
    stream.replace(FAR, CHUNK, chunk);
    stream.replace(near, CHUNK / 2, chunk, 0, CHUNK / 2);
    stream.replace(SEARCHED, CHUNK, chunk);

    cabwriter::CLzxMatchFinder finder(windowExponent);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (uint32_t start = 0; start < SEARCHED; start += BLOCK) {
      const uint32_t end = std::min<uint32_t>(start + BLOCK, SEARCHED);
      finder.Append(bytes + start, BLOCK);
      for (const uint32_t chunkStart : {FAR, near}) {
        if (chunkStart >= start && chunkStart < end) {
          finder.InsertFirstUntil(chunkStart, 0);
          finder.InsertUntil(chunkStart + CHUNK);
        }
      }
      finder.InsertFirstUntil(end, 0);
    }

    const uint32_t maxOffset = finder.MaxOffset(SEARCHED);
    cabwriter::CLzxOccurrence found[cabwriter::CLzxMatchFinder::MAX_OCCURRENCES];
    const size_t count = finder.FindAscending(SEARCHED, CHUNK, 3, maxOffset, found);
    ASSERT_GE(count, 1u) << "window 2^" << windowExponent;
    for (size_t index = 0; index < count; ++index) {
      EXPECT_GE(found[index].offset, 1u) << "window 2^" << windowExponent;
      EXPECT_LE(found[index].offset, maxOffset) << "window 2^" << windowExponent;
    }
    EXPECT_EQ(found[count - 1].offset, farthest) << "window 2^" << windowExponent;
    EXPECT_GE(found[count - 1].length, CHUNK / 2) << "window 2^" << windowExponent;
  }
}

// A bucket is chosen by exactly the bytes the hash reads, from four to eight: a run of newer positions
// that share all but the last of them and differ in it must fall in other buckets, so that an older
// position with those bytes is still found when far more newer ones than a bucket holds came after it.
// A hash that reads fewer bytes than it claims lets them crowd the older one out.
TEST(LzxMatchFinder, AHashReadsEveryByteItClaims) {
  constexpr uint32_t TAIL = 40;
  constexpr unsigned CROWD = 48;  // three times the most ways a bucket holds
  for (unsigned hashBytes = 4; hashBytes <= 8; ++hashBytes) {
    const std::string shared = std::string("ABCDEFG").substr(0, hashBytes - 1);
    const std::string target = shared + "Z" + RandomData(TAIL, 11);
    std::string stream = target;
    for (unsigned index = 0; index < CROWD; ++index) {
      stream += shared + static_cast<char>('a' + index % 26) + static_cast<char>('0' + index / 26) +
                RandomData(6, 20 + index);
    }
    const auto searched = static_cast<uint32_t>(stream.size());
    stream += target + std::string(64, '\0');

    cabwriter::CLzxMatchFinder finder(15, cabwriter::CLzxSearchDepth{16, 257, 0, hashBytes});
    finder.Append(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    finder.InsertUntil(searched);
    const cabwriter::CLzxOccurrence found =
        finder.FindLongest(searched, static_cast<uint32_t>(target.size()), 3, finder.MaxOffset(searched));
    EXPECT_EQ(found.offset, searched) << hashBytes << " bytes hashed";
    EXPECT_EQ(found.length, target.size()) << hashBytes << " bytes hashed";
  }
}

// The Quantum encoder parses by price over every occurrence a search reports, so each one must hold
// (a wrong one corrupts the cabinet), reach no farther than allowed, stay within the limit and be
// longer than the one before; the longest is what the LZX encoder is given.
TEST(LzxMatchFinder, EveryAscendingOccurrenceHolds) {
  const std::string runs = RunData(20000);
  const std::string streams[] = {TextData(150000, 3), ExecutableData(150000, 5), runs + TextData(60000, 9) + runs};
  for (const std::string& stream : streams) {
    cabwriter::CLzxMatchFinder finder(15);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    size_t reported = 0;
    for (uint32_t start = 0; start < stream.size(); start += BLOCK) {
      const uint32_t end = std::min<uint32_t>(start + BLOCK, static_cast<uint32_t>(stream.size()));
      finder.Append(bytes + start, end - start);
      for (uint32_t position = start; position < end; ++position) {
        finder.InsertUntil(position);
        const uint32_t limit = std::min<uint32_t>(259, end - position);
        const uint32_t maxOffset = finder.MaxOffset(position);
        cabwriter::CLzxOccurrence found[cabwriter::CLzxMatchFinder::MAX_OCCURRENCES];
        const size_t count = finder.FindAscending(position, limit, 3, maxOffset, found);
        reported += count;
        uint32_t shorter = 2;
        for (size_t index = 0; index < count; ++index) {
          const cabwriter::CLzxOccurrence occurrence = found[index];
          ASSERT_GT(occurrence.length, shorter) << "at " << position;
          ASSERT_LE(occurrence.length, limit);
          ASSERT_GE(occurrence.offset, 1u);
          ASSERT_LE(occurrence.offset, maxOffset);
          ASSERT_EQ(
              stream.compare(position, occurrence.length, stream, position - occurrence.offset, occurrence.length), 0)
              << "at " << position << " offset " << occurrence.offset << " length " << occurrence.length;
          shorter = occurrence.length;
        }
        const cabwriter::CLzxOccurrence longest = finder.FindLongest(position, limit, 3, maxOffset);
        ASSERT_EQ(longest.length, count == 0 ? 0 : found[count - 1].length);
      }
    }
    EXPECT_GT(reported, stream.size() / 4);
  }
}

}  // namespace
}  // namespace writertest
