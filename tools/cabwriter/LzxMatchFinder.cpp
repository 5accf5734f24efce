#include "LzxMatchFinder.h"

#include "BlockCompressor.h"

#include <iterator>

namespace cabwriter {

namespace {

constexpr uint32_t NO_POSITION = UINT32_MAX;
// Beyond this a three-byte match's offset bits cost about as much as the literals it replaces.
constexpr uint32_t NEAR_OFFSET_LIMIT = 4096;

// Enough buckets that unrelated prefixes seldom crowd each other out, up to 2^16 buckets (4 MiB), past
// which cache misses on every inserted position cost more than the few matches gained.
unsigned BucketBitsFor(unsigned windowExponent) { return std::min(std::max(windowExponent, 15u) - 2, 16u); }

}  // namespace

CLzxMatchFinder::CLzxMatchFinder(unsigned windowExponent, CLzxSearchDepth depth)
    : windowSize_(1u << windowExponent),
      depth_{std::min(depth.ways, WAYS), depth.niceLength, depth.extraBucketBits},
      bucketBits_(static_cast<unsigned>(static_cast<int>(BucketBitsFor(windowExponent)) + depth.extraBucketBits)),
      buffer_(size_t{2} * windowSize_ + MAX_BLOCK_UNCOMPRESSED),
      buckets_(size_t{1} << bucketBits_),
      near_(size_t{1} << NEAR_HASH_BITS) {
  Reset();
}

void CLzxMatchFinder::Reset() {
  length_ = 0;
  base_ = 0;
  nextInsert_ = 0;
  CBucket empty;
  std::fill(std::begin(empty.positions), std::end(empty.positions), NO_POSITION);
  std::fill(buckets_.begin(), buckets_.end(), empty);
  std::fill(near_.begin(), near_.end(), NO_POSITION);
}

uint8_t* CLzxMatchFinder::Append(const uint8_t* data, size_t size) {
  // The buffer holds two windows and a block, so the window is moved down only once per windowSize bytes
  // coded, not at every block.
  if (length_ + size > buffer_.size()) {
    const size_t drop = length_ - windowSize_;
    std::memmove(buffer_.data(), buffer_.data() + drop, windowSize_);
    base_ += static_cast<uint32_t>(drop);
    length_ = windowSize_;
  }
  uint8_t* const at = buffer_.data() + length_;
  if (size > 0) std::memcpy(at, data, size);
  length_ += size;
  return at;
}

size_t CLzxMatchFinder::FindAscending(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                                      CLzxOccurrence (&found)[MAX_OCCURRENCES]) const {
  size_t count = 0;
  uint32_t shortest = std::max(needed, 3u);
  if (shortest > limit || position + 4 > End()) return count;
  const uint8_t* const current = Pointer(position);
  // The next position's bucket is fetched while this one is searched: the encoder nearly always asks for it next.
  if (position + 5 <= End()) __builtin_prefetch(&buckets_[BucketIndex(Load32(current + 1))]);

  const uint32_t near = near_[NearIndex(Load32(current))];
  if (near < position && position - near <= std::min(maxOffset, NEAR_OFFSET_LIMIT)) {
    const uint32_t length = CommonLength(current, Pointer(near), 0, limit);
    if (length >= shortest) {
      found[count++] = {length, position - near};
      shortest = length + 1;
    }
  }

  if ((count > 0 && found[0].length >= depth_.niceLength) || shortest > limit) return count;
  const uint32_t* const positions = buckets_[BucketIndex(Load32(current))].positions;
  // The four bytes ending where a longer match must still agree: most candidates fail right there.
  uint32_t probe = std::max(shortest, 4u) - 4;
  for (unsigned way = 0; way < depth_.ways; ++way) {
    const uint32_t candidate = positions[way];
    // Newest first: once one is out of reach, so are the rest. An empty way wraps around to out of reach.
    if (position - candidate > maxOffset) break;
    const uint8_t* const earlier = Pointer(candidate);
    if (Load32(earlier + probe) != Load32(current + probe)) continue;
    const uint32_t length = CommonLength(current, earlier, 0, limit);
    if (length < shortest) continue;
    found[count++] = {length, position - candidate};
    if (length >= limit || length >= depth_.niceLength) break;
    shortest = length + 1;
    probe = shortest - 4;
  }
  return count;
}

}  // namespace cabwriter
