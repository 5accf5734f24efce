#include "QuantumMatchFinder.h"

#include "MatchBytes.h"

#include <algorithm>

namespace cabwriter {

namespace {

constexpr unsigned TREE_HASH_BITS = 18;
constexpr unsigned NEAREST_HASH_BITS = 16;

uint32_t HashBytes(uint32_t key, unsigned bits) { return (key * GOLDEN_MULTIPLIER) >> (32 - bits); }

}  // namespace

CQuantumMatchFinder::CQuantumMatchFinder(uint32_t windowSize, uint32_t keyLength, unsigned searchDepth)
    : windowSize_(windowSize),
      keyLength_(keyLength),
      searchDepth_(searchDepth),
      roots_(size_t{1} << TREE_HASH_BITS),
      nearest_(size_t{1} << NEAREST_HASH_BITS),
      tree_(size_t{2} * windowSize) {
  Reset();
}

void CQuantumMatchFinder::Reset() {
  std::fill(roots_.begin(), roots_.end(), NO_POSITION);
  std::fill(nearest_.begin(), nearest_.end(), NO_POSITION);
  history_.clear();
  base_ = 0;
  inserted_ = 0;
}

void CQuantumMatchFinder::Append(const uint8_t* data, size_t size) {
  // Positions still waiting to join a tree compare against bytes up to a window and a key back.
  const size_t kept = size_t{windowSize_} + keyLength_;
  if (history_.size() >= 2 * kept) {
    const size_t dropped = history_.size() - kept;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(dropped));
    base_ += static_cast<uint32_t>(dropped);
  }
  // The earlier blocks' last positions, searched before the bytes after them were known, join now.
  const uint32_t searched = End();
  history_.insert(history_.end(), data, data + size);
  for (; inserted_ < searched && inserted_ + keyLength_ <= End(); ++inserted_) InsertAndSearch(inserted_, nullptr);
}

uint32_t CQuantumMatchFinder::TreeHash(uint32_t position) const {
  return HashBytes(Load32(&history_[position - base_]), TREE_HASH_BITS);
}

uint32_t CQuantumMatchFinder::NearestHash(uint32_t position) const {
  const uint8_t* bytes = &history_[position - base_];
  return HashBytes(uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2], NEAREST_HASH_BITS);
}

uint32_t CQuantumMatchFinder::CommonLength(uint32_t older, uint32_t position, uint32_t known, uint32_t limit) const {
  return cabwriter::CommonLength(&history_[older - base_], &history_[position - base_], known, limit);
}

// The position becomes its tree's root: the walk down the old tree splits it into the nodes ordered
// before the position and those after it, which become the root's two subtrees. A node equal over the
// whole compared length is replaced by the position, the nearer of the two.
size_t CQuantumMatchFinder::InsertAndSearch(uint32_t position, CQuantumMatch* matches) {
  uint32_t& nearest = nearest_[NearestHash(position)];
  uint32_t best = QUANTUM_MIN_MATCH - 1;
  size_t found = 0;
  if (matches != nullptr) found = FindNearest(position, nearest, keyLength_, matches, best);
  nearest = position;
  uint32_t& root = roots_[TreeHash(position)];
  uint32_t candidate = root;
  root = position;
  PrefetchRoot(position + 1);
  uint32_t* smallerLink = &Smaller(position);
  uint32_t* largerLink = &Larger(position);
  uint32_t smallerLength = 0;
  uint32_t largerLength = 0;
  for (unsigned depth = searchDepth_;; --depth) {
    if (candidate == NO_POSITION || position - candidate >= windowSize_ || depth == 0) {
      *smallerLink = NO_POSITION;
      *largerLink = NO_POSITION;
      return found;
    }
    const uint32_t length = CommonLength(candidate, position, std::min(smallerLength, largerLength), keyLength_);
    if (matches != nullptr && length > best) {
      best = length;
      matches[found++] = {length, position - candidate};
    }
    if (length == keyLength_) {
      *smallerLink = Smaller(candidate);
      *largerLink = Larger(candidate);
      return found;
    }
    if (At(candidate + length) < At(position + length)) {
      *smallerLink = candidate;
      smallerLink = &Larger(candidate);
      candidate = *smallerLink;
      smallerLength = length;
    } else {
      *largerLink = candidate;
      largerLink = &Smaller(candidate);
      candidate = *largerLink;
      largerLength = length;
    }
  }
}

// The walk from the next position's root begins with two likely cache misses, its node and the bytes
// after it; asking for them now overlaps them with this walk.
void CQuantumMatchFinder::PrefetchRoot(uint32_t position) const {
  if (position + 4 > End()) return;
  const uint32_t root = roots_[TreeHash(position)];
  if (root == NO_POSITION) return;
  __builtin_prefetch(&tree_[2 * (root & (windowSize_ - 1))]);
  if (root >= base_) __builtin_prefetch(&history_[root - base_]);
}

// The nearest earlier position with the same first three bytes, the only kind of match three bytes
// long that the trees, ordered from the fourth byte on by their hash, may not hold.
size_t CQuantumMatchFinder::FindNearest(uint32_t position, uint32_t candidate, uint32_t limit, CQuantumMatch* matches,
                                        uint32_t& best) const {
  if (candidate == NO_POSITION || position - candidate >= windowSize_) return 0;
  const uint32_t length = CommonLength(candidate, position, 0, limit);
  if (length <= best) return 0;
  best = length;
  matches[0] = {length, position - candidate};
  return 1;
}

size_t CQuantumMatchFinder::SearchOnly(uint32_t position, CQuantumMatch* matches) const {
  const uint32_t lengthLimit = std::min(keyLength_, End() - position);
  if (lengthLimit < QUANTUM_MIN_MATCH) return 0;
  uint32_t best = QUANTUM_MIN_MATCH - 1;
  size_t found = FindNearest(position, nearest_[NearestHash(position)], lengthLimit, matches, best);
  if (lengthLimit < 4) return found;
  uint32_t candidate = roots_[TreeHash(position)];
  uint32_t smallerLength = 0;
  uint32_t largerLength = 0;
  for (unsigned depth = searchDepth_; depth > 0; --depth) {
    if (candidate == NO_POSITION || position - candidate >= windowSize_) break;
    const uint32_t length = CommonLength(candidate, position, std::min(smallerLength, largerLength), lengthLimit);
    if (length > best) {
      best = length;
      matches[found++] = {length, position - candidate};
    }
    if (length == lengthLimit) break;
    const size_t slot = 2 * (candidate & (windowSize_ - 1));
    if (At(candidate + length) < At(position + length)) {
      candidate = tree_[slot + 1];
      smallerLength = length;
    } else {
      candidate = tree_[slot];
      largerLength = length;
    }
  }
  return found;
}

size_t CQuantumMatchFinder::FindMatches(uint32_t position, CQuantumMatch* matches) {
  size_t found = 0;
  if (position == inserted_ && position + keyLength_ <= End()) {
    ++inserted_;
    found = InsertAndSearch(position, matches);
  } else {
    found = SearchOnly(position, matches);
  }
  // The trees tell matches apart by their first key length bytes only: a match that long may go on.
  if (found > 0 && matches[found - 1].length == keyLength_) {
    CQuantumMatch& longest = matches[found - 1];
    const uint32_t limit = std::min(QUANTUM_MAX_MATCH, End() - position);
    longest.length = CommonLength(position - longest.distance, position, longest.length, limit);
  }
  return found;
}

void CQuantumMatchFinder::PassOver(uint32_t end) {
  // Positions join the trees in order, and only once the key length of bytes after them is known.
  inserted_ = std::max(inserted_, std::min(end, End() >= keyLength_ ? End() - keyLength_ + 1 : 0));
}

void CQuantumMatchFinder::Skip(uint32_t position) {
  if (position != inserted_ || position + keyLength_ > End()) return;
  ++inserted_;
  InsertAndSearch(position, nullptr);
}

}  // namespace cabwriter
