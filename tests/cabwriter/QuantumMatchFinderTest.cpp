// The Quantum encoder's match finder, fed block by block as the encoder feeds it: every match it reports
// must hold (a wrong one corrupts the cabinet), stay within the window and the history, and, with a
// search deep enough, be as long as the longest match of four bytes or more that a full scan finds.
#include "QuantumMatchFinder.h"
#include "WriterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace writertest {
namespace {

using cabwriter::CQuantumMatch;
using cabwriter::CQuantumMatchFinder;
using cabwriter::QUANTUM_MAX_MATCH;
using cabwriter::QUANTUM_MIN_MATCH;

constexpr uint32_t KEY_LENGTH = 32;
constexpr unsigned UNBOUNDED_DEPTH = 1u << 20;

uint32_t LongestByScan(const std::string& data, uint32_t position, uint32_t end, uint32_t windowSize) {
  const uint32_t limit = std::min(QUANTUM_MAX_MATCH, end - position);
  uint32_t longest = 0;
  for (uint32_t distance = 1; distance < windowSize && distance <= position; ++distance) {
    uint32_t length = 0;
    while (length < limit && data[position - distance + length] == data[position + length]) ++length;
    longest = std::max(longest, length);
  }
  return longest;
}

struct CFinderCase {
  const char* name;
  std::string data;
  unsigned windowExponent;
  std::vector<size_t> blocks;  // sizes, the last one repeated until the data ends
  bool skipAfterMatches;       // skip the positions a match covers, as the encoder does
};

// Checks each search against the data, and against a full scan for the positions whose key is in the
// history (those of a block's tail are searched before they join their tree).
void CheckFinder(const CFinderCase& test) {
  SCOPED_TRACE(test.name);
  const uint32_t windowSize = 1u << test.windowExponent;
  CQuantumMatchFinder finder(windowSize, KEY_LENGTH, UNBOUNDED_DEPTH);
  const auto* bytes = reinterpret_cast<const uint8_t*>(test.data.data());
  uint32_t position = 0;
  size_t block = 0;
  CQuantumMatch matches[QUANTUM_MAX_MATCH];
  while (position < test.data.size()) {
    const size_t size = std::min(test.blocks[std::min(block++, test.blocks.size() - 1)], test.data.size() - position);
    finder.Append(bytes + position, size);
    const auto end = static_cast<uint32_t>(position + size);
    ASSERT_EQ(finder.End(), end);
    while (position < end) {
      SCOPED_TRACE("position " + std::to_string(position));
      const size_t found = finder.FindMatches(position, matches);
      for (size_t index = 0; index < found; ++index) {
        const CQuantumMatch match = matches[index];
        ASSERT_GE(match.length, QUANTUM_MIN_MATCH);
        ASSERT_LE(match.length, std::min(QUANTUM_MAX_MATCH, end - position));
        ASSERT_GE(match.distance, 1u);
        ASSERT_LT(match.distance, windowSize);
        ASSERT_LE(match.distance, position);
        ASSERT_EQ(test.data.compare(position - match.distance, match.length, test.data, position, match.length), 0);
        if (index > 0) {
          ASSERT_GT(match.length, matches[index - 1].length);
          ASSERT_GT(match.distance, matches[index - 1].distance);
        }
      }
      const uint32_t longest = found > 0 ? matches[found - 1].length : 0;
      // Three-byte matches come from a table of the last position per hash, which another prefix may
      // have taken over; from four bytes on the trees hold every position.
      if (position + KEY_LENGTH <= end) {
        const uint32_t scanned = LongestByScan(test.data, position, end, windowSize);
        if (scanned > QUANTUM_MIN_MATCH) {
          ASSERT_EQ(std::min(longest, KEY_LENGTH), std::min(scanned, KEY_LENGTH));
        } else {
          ASSERT_LE(longest, scanned);
        }
      }
      ++position;
      if (test.skipAfterMatches) {
        for (uint32_t covered = 1; covered < longest; ++covered) finder.Skip(position++);
      }
    }
  }
}

TEST(QuantumMatchFinder, MatchesHoldAndReachTheLongestWithinTheWindow) {
  const std::string unit = RandomData(1500, 7);
  const CFinderCase cases[] = {
      {"text in blocks of 4096", TextData(20000, 1), 10, {4096}, false},
      {"text, matches skipped", TextData(20000, 2), 12, {3000, 5000}, true},
      {"runs", RunData(9000), 10, {4096, 100}, true},
      {"code, blocks shorter than a key", ExecutableData(6000, 3), 11, {7, 31, 1, 2000}, false},
      {"a repeat just out of the window", unit + unit + unit, 10, {1000}, false},
      {"a repeat within the window", unit + unit, 11, {1024, 17}, true},
      {"random", RandomData(8000, 4), 12, {4096}, false},
  };
  for (const CFinderCase& test : cases) CheckFinder(test);
}

// A random chunk repeated once in zeros, fed in blocks of 32768 with every earlier position skipped:
// the second copy finds the first at exactly the distance while that is below the window size, also at
// 2^21 after the history has slid, and also when the copy begins in a block's last bytes, before the
// positions there have joined their trees.
TEST(QuantumMatchFinder, RepeatFoundWithinTheWindowOnly) {
  constexpr uint32_t BLOCK = 32768;
  constexpr uint32_t CHUNK = 64;
  struct CRepeat {
    unsigned windowExponent;
    uint32_t first;
    uint32_t distance;
    bool found;
  };
  // The first copies lie far enough on for the history to have slid before the second is searched.
  const CRepeat repeats[] = {
      {21, (1u << 21) + 40000, (1u << 21) - 1, true},
      {21, (1u << 21) + 40000, 1u << 21, false},
      {12, 6 * BLOCK + 10 - 4095, 4095, true},  // the second copy just after the history slid
      {12, 6 * BLOCK + 10 - 4096, 4096, false},
      {15, 3 * BLOCK - 20 - 700, 700, true},
      {15, BLOCK - 2 - 9000, 9000, false},  // two bytes before the block's end: too few for a match
  };
  const std::string chunk = RandomData(CHUNK, 9);
  for (const CRepeat& repeat : repeats) {
    SCOPED_TRACE("window 2^" + std::to_string(repeat.windowExponent) + ", distance " + std::to_string(repeat.distance));
    const uint32_t second = repeat.first + repeat.distance;
    std::string stream((second / BLOCK + 1) * BLOCK, '\0');
    stream.replace(repeat.first, CHUNK, chunk);
    const size_t secondSize = std::min<size_t>(CHUNK, stream.size() - second);
    stream.replace(second, secondSize, chunk, 0, secondSize);
    CQuantumMatchFinder finder(1u << repeat.windowExponent, KEY_LENGTH, 64);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    for (uint32_t start = 0; start < stream.size(); start += BLOCK) {
      finder.Append(bytes + start, BLOCK);
      for (uint32_t position = start; position < start + BLOCK && position < second; ++position) finder.Skip(position);
    }
    CQuantumMatch matches[QUANTUM_MAX_MATCH];
    const size_t found = finder.FindMatches(second, matches);
    const uint32_t longest = found > 0 ? matches[found - 1].length : 0;
    if (repeat.found) {
      ASSERT_GT(found, 0u);
      EXPECT_EQ(matches[found - 1].distance, repeat.distance);
      // The zeros after both copies match too, up to the longest match or the block's end.
      EXPECT_EQ(longest, std::min<uint32_t>(QUANTUM_MAX_MATCH, static_cast<uint32_t>(stream.size()) - second));
    } else {
      EXPECT_LT(longest, 8u) << "distance " << matches[found - 1].distance;
    }
  }
}

// After a reset the finder answers as a new one would: nothing of the earlier stream is reachable.
TEST(QuantumMatchFinder, ResetForgetsEarlierHistory) {
  const std::string earlier = TextData(5000, 5);
  const std::string later = TextData(5000, 6);
  CQuantumMatchFinder reused(1u << 12, KEY_LENGTH, UNBOUNDED_DEPTH);
  reused.Append(reinterpret_cast<const uint8_t*>(earlier.data()), earlier.size());
  for (uint32_t position = 0; position < earlier.size(); ++position) reused.Skip(position);
  reused.Reset();
  CQuantumMatchFinder fresh(1u << 12, KEY_LENGTH, UNBOUNDED_DEPTH);
  for (CQuantumMatchFinder* finder : {&reused, &fresh}) {
    finder->Append(reinterpret_cast<const uint8_t*>(later.data()), later.size());
  }
  ASSERT_EQ(reused.End(), later.size());
  CQuantumMatch fromReused[QUANTUM_MAX_MATCH];
  CQuantumMatch fromFresh[QUANTUM_MAX_MATCH];
  for (uint32_t position = 0; position < later.size(); ++position) {
    const size_t found = reused.FindMatches(position, fromReused);
    ASSERT_EQ(found, fresh.FindMatches(position, fromFresh)) << "position " << position;
    for (size_t index = 0; index < found; ++index) {
      ASSERT_EQ(fromReused[index].length, fromFresh[index].length);
      ASSERT_EQ(fromReused[index].distance, fromFresh[index].distance);
    }
  }
}

}  // namespace
}  // namespace writertest
