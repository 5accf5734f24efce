#include "LzxMatchFinder.h"

#include "BlockCompressor.h"
#include "LzxFormat.h"
#include "QuantumFormat.h"

#include <memory>

namespace cabwriter {

namespace {

constexpr uint32_t NO_POSITION = UINT32_MAX;
// Beyond this a three-byte match's offset bits cost about as much as the literals it replaces.
constexpr uint32_t NEAR_OFFSET_LIMIT = 4096;

// Enough buckets that unrelated prefixes seldom crowd each other out, up to 2^16 buckets (4 MiB), past
// which cache misses on every inserted position cost more than the few matches gained.
unsigned BucketBitsFor(unsigned windowExponent) { return std::min(std::max(windowExponent, 15u) - 2, 16u); }

unsigned SlotsFor(unsigned ways) { return ways <= 4 ? 4 : ways <= 8 ? 8 : 16; }

// A hash reads eight bytes at once, up to seven beyond the last one appended.
constexpr size_t HASH_READ_SLACK = 7;

// Two windows and a block, so that the window moves down only once per window's length coded.
constexpr size_t BufferSizeFor(unsigned windowExponent) {
  return (size_t{2} << windowExponent) + MAX_BLOCK_UNCOMPRESSED + HASH_READ_SLACK;
}

}  // namespace

CLzxMatchFinder::CLzxMatchFinder(unsigned windowExponent, CLzxSearchDepth depth)
    : windowSize_(1u << windowExponent),
      depth_{std::min(depth.ways, MAX_WAYS), depth.niceLength, depth.extraBucketBits,
             std::min(std::max(depth.hashBytes, 4u), 8u)},
      bucketBits_(static_cast<unsigned>(static_cast<int>(BucketBitsFor(windowExponent)) + depth.extraBucketBits)),
      bucketSlots_(SlotsFor(depth_.ways)),
      buffer_(BufferSizeFor(windowExponent)),
      bucketStorage_((size_t{bucketSlots_} << bucketBits_) + CACHE_LINE / sizeof(uint32_t)),
      near_(size_t{1} << NEAR_HASH_BITS) {
  void* aligned = bucketStorage_.data();
  size_t room = bucketStorage_.size() * sizeof(uint32_t);
  uint32_t* const first =
      static_cast<uint32_t*>(std::align(CACHE_LINE, (sizeof(uint32_t) * bucketSlots_) << bucketBits_, aligned, room));
  bucketHash_ = {first, static_cast<unsigned>(__builtin_ctz(bucketSlots_)), 32 - bucketBits_,
                 depth_.hashBytes > 4 ? 64 - bucketBits_ : 0, 64 - 8 * depth_.hashBytes};
  static_assert(BufferSizeFor(std::max(cab::LZX_MAX_WINDOW_EXPONENT, cab::QUANTUM_MAX_WINDOW_EXPONENT)) < POSITION_MASK,
                "a way must name every position the buffer holds");
  Reset();
}

void CLzxMatchFinder::Reset() {
  length_ = 0;
  base_ = 0;
  nextInsert_ = 0;
  insertableEnd_ = 0;
  oldestWay_ = 0;
  hashedPosition_ = UINT32_MAX;
  std::fill(bucketStorage_.begin(), bucketStorage_.end(), EMPTY_WAY);
  std::fill(near_.begin(), near_.end(), NO_POSITION);
}

uint8_t* CLzxMatchFinder::Append(const uint8_t* data, size_t size) {
  // The buffer holds two windows and a block, so the window is moved down only once per windowSize bytes
  // coded, not at every block.
  if (length_ + size + HASH_READ_SLACK > buffer_.size()) {
    const uint32_t oldEnd = End();
    const size_t drop = length_ - windowSize_;
    std::memmove(buffer_.data(), buffer_.data() + drop, windowSize_);
    base_ += static_cast<uint32_t>(drop);
    length_ = windowSize_;
    ForgetWaysBehindTheWindow(oldEnd);
  }
  uint8_t* const at = buffer_.data() + length_;
  if (size > 0) std::memcpy(at, data, size);
  length_ += size;
  // Until a folder's first bytes reach the length of a hash, nothing is insertable.
  insertableEnd_ = length_ < depth_.hashBytes ? base_ : End() - (depth_.hashBytes - 1);
  return at;
}

void CLzxMatchFinder::InsertBefore(uint32_t end) {
  const bool one = end - nextInsert_ == 1;
  switch (bucketSlots_) {
    case 4:
      return one ? InsertOne<4>() : InsertRange<4>(end);
    case 8:
      return one ? InsertOne<8>() : InsertRange<8>(end);
    default:
      return one ? InsertOne<16>() : InsertRange<16>(end);
  }
}

void CLzxMatchFinder::ForgetWaysBehindTheWindow(uint32_t oldEnd) {
  // Every position searched or inserted until the window next moves lies before base_ + buffer_.size().
  if (base_ + buffer_.size() - oldestWay_ <= POSITION_MASK) return;
  // Ways are exact relative to oldEnd: the last check kept every way within 2^POSITION_BITS of it.
  const uint32_t kept = oldEnd - base_;
  for (uint32_t& way : bucketStorage_) {
    if (way != EMPTY_WAY && DistanceTo(way, oldEnd) > kept) way = EMPTY_WAY;
  }
  oldestWay_ = base_;
}

inline unsigned CLzxMatchFinder::AgreeingWays(const uint32_t* ways, unsigned wayCount, uint32_t position,
                                              uint32_t maxOffset, uint32_t check) {
  // Four ways at a time in vector registers, where the target has them: no branch per way. Distances and
  // offsets are below 2^24, so signed comparisons serve.
  using CLanes = int32_t __attribute__((vector_size(16)));
  constexpr unsigned LANES = sizeof(CLanes) / sizeof(int32_t);
  const CLanes positionBits = CLanes{} + static_cast<int32_t>(position);
  const CLanes reach = CLanes{} + static_cast<int32_t>(maxOffset);
  const CLanes checkBits = CLanes{} + static_cast<int32_t>(check);
  const CLanes positionMask = CLanes{} + static_cast<int32_t>(POSITION_MASK);
  CLanes laneBits = {1, 2, 4, 8};
  CLanes hits = {};
  for (unsigned first = 0; first < wayCount; first += LANES) {
    CLanes lanes;
    std::memcpy(&lanes, ways + first, sizeof lanes);
    const CLanes distance = (positionBits - lanes) & positionMask;
    hits |= (distance <= reach) & ((lanes & ~positionMask) == checkBits) & laneBits;
    laneBits <<= LANES;
  }
  // The lanes folded in two steps of the vector unit, not four moves out of it.
  hits |= __builtin_shuffle(hits, CLanes{2, 3, 0, 1});
  hits |= __builtin_shuffle(hits, CLanes{1, 0, 3, 2});
  return static_cast<unsigned>(hits[0]) & ((1u << wayCount) - 1);
}

template <typename Report>
CLzxMatchFinder::CSearchSite CLzxMatchFinder::Search(uint32_t position, uint32_t limit, uint32_t needed,
                                                     uint32_t maxOffset, unsigned wayCount, Report report) const {
  uint32_t shortest = std::max(needed, 3u);
  if (shortest > limit || position + 4 > End()) return {};
  // Locals, not members: the compiler cannot tell that the caller's stores leave the members alone.
  const uint8_t* const window = buffer_.data();
  const uint32_t base = base_;
  const uint8_t* const current = window + (position - base);
  const CBucketHash bucketOf = bucketHash_;
  const bool hashed = position + depth_.hashBytes <= End();
  // The next position's bucket is fetched while this one is searched: the encoder nearly always asks for it next.
  uint32_t* const nextBucket = position + 1 + depth_.hashBytes <= End() ? bucketOf(current + 1) : nullptr;
  if (nextBucket != nullptr) __builtin_prefetch(nextBucket);
  const uint32_t firstFour = Load32(current);
  uint32_t* const bucket = hashed ? BucketOf(position, current, bucketOf) : nullptr;
  const CSearchSite site = {bucket, firstFour, nextBucket};

  const uint32_t near = near_[NearIndex(firstFour)];
  if (near < position && position - near <= std::min(maxOffset, NEAR_OFFSET_LIMIT)) {
    const uint32_t length = CommonLength(current, window + (near - base), 0, limit);
    if (length >= shortest) {
      report(length, position - near);
      if (length >= depth_.niceLength) return site;
      shortest = length + 1;
    }
  }

  if (shortest > limit || !hashed) return site;
  const uint32_t* const ways = site.bucket;
  const uint32_t check = CheckOf(firstFour);
  const uint32_t niceLength = depth_.niceLength;
  // The four bytes ending where a longer match must still agree: most candidates fail right there.
  uint32_t probe = std::max(shortest, 4u) - 4;
  uint32_t probed = Load32(current + probe);
  // A candidate's probe lies at window[candidate + probeIndex], one addition per way.
  uint32_t probeIndex = probe - base;
  // Newest first, as a bucket keeps them. Different first four bytes make a match shorter than four, and
  // so shorter than any match the probe below would let through.
  for (unsigned agreeing = AgreeingWays(ways, wayCount, position, maxOffset, check); agreeing != 0;
       agreeing &= agreeing - 1) {
    const uint32_t candidate = position - DistanceTo(ways[__builtin_ctz(agreeing)], position);
    if (Load32(window + (candidate + probeIndex)) != probed) continue;
    const uint8_t* const earlier = window + (candidate - base);
    const uint32_t length = CommonLength(current, earlier, 0, limit);
    if (length < shortest) continue;
    report(length, position - candidate);
    if (length >= limit || length >= niceLength) break;
    shortest = length + 1;
    probe = shortest - 4;
    probed = Load32(current + probe);
    probeIndex = probe - base;
  }
  return site;
}

size_t CLzxMatchFinder::FindAscending(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                                      CLzxOccurrence (&found)[MAX_OCCURRENCES]) const {
  size_t count = 0;
  Search(position, limit, needed, maxOffset, depth_.ways, [&](uint32_t length, uint32_t offset) {
    found[count++] = {length, offset};
  });
  return count;
}

CLzxOccurrence CLzxMatchFinder::FindLongestThenInsert(uint32_t position, uint32_t limit, uint32_t needed,
                                                      uint32_t maxOffset, unsigned ways) {
  CLzxOccurrence longest;
  const CSearchSite site =
      Search(position, limit, needed, maxOffset, std::min(ways, depth_.ways), [&](uint32_t length, uint32_t offset) {
        longest = {length, offset};
      });
  if (site.nextBucket != nullptr) {
    hashedPosition_ = position + 1;
    hashedBucket_ = site.nextBucket;
  }
  if (site.bucket == nullptr || position != nextInsert_) return longest;
  switch (bucketSlots_) {
    case 4:
      Push<4>(site.bucket, WayOf(position, site.firstFour));
      break;
    case 8:
      Push<8>(site.bucket, WayOf(position, site.firstFour));
      break;
    default:
      Push<16>(site.bucket, WayOf(position, site.firstFour));
  }
  near_[NearIndex(site.firstFour)] = position;
  nextInsert_ = position + 1;
  return longest;
}

CLzxOccurrence CLzxMatchFinder::FindLongest(uint32_t position, uint32_t limit, uint32_t needed, uint32_t maxOffset,
                                            unsigned ways) const {
  CLzxOccurrence longest;
  Search(position, limit, needed, maxOffset, std::min(ways, depth_.ways), [&](uint32_t length, uint32_t offset) {
    longest = {length, offset};
  });
  return longest;
}

}  // namespace cabwriter
