// Match finder of the Quantum encoder: the folder's recent history and, over it, binary search trees
// of earlier positions ordered by the bytes that follow them, one tree per hash of four bytes, and the
// last position of each three-byte hash for the nearest short match. The newest position is each
// tree's root and every node is newer than the nodes below it, so a search stops at the first node
// out of the window's reach. A search yields, for every length it can reach, the nearest position
// with a match at least that long, which is what a parse chosen by price needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabwriter {

constexpr uint32_t QUANTUM_MIN_MATCH = 3;
constexpr uint32_t QUANTUM_MAX_MATCH = 259;

struct CQuantumMatch {
  uint32_t length;
  uint32_t distance;
};

class CQuantumMatchFinder {
 public:
  // Distances reach windowSize - 1 at most. The trees order positions by their next keyLength bytes
  // (4 to QUANTUM_MAX_MATCH): a search stops at a match that long, which is only then followed further.
  // searchDepth bounds the nodes one search visits.
  CQuantumMatchFinder(uint32_t windowSize, uint32_t keyLength, unsigned searchDepth);

  // Forgets all history: the next block starts a new stream at position 0.
  void Reset();
  // Adds the next bytes of the stream; earlier history beyond the window's reach may be dropped.
  void Append(const uint8_t* data, size_t size);

  uint32_t End() const { return base_ + static_cast<uint32_t>(history_.size()); }
  uint8_t At(uint32_t position) const { return history_[position - base_]; }

  // Matches at the position that end within the history, longest last: each one longer and farther
  // than the one before. Positions must be searched or skipped in stream order.
  size_t FindMatches(uint32_t position, CQuantumMatch* matches);
  // Records the position without reporting its matches.
  void Skip(uint32_t position);
  // Passes over the positions before end without recording them: later searches cannot find matches
  // there, but save the walks that recording them takes.
  void PassOver(uint32_t end);

 private:
  static constexpr uint32_t NO_POSITION = UINT32_MAX;

  uint32_t TreeHash(uint32_t position) const;
  uint32_t NearestHash(uint32_t position) const;
  void PrefetchRoot(uint32_t position) const;
  size_t FindNearest(uint32_t position, uint32_t candidate, uint32_t limit, CQuantumMatch* matches,
                     uint32_t& best) const;
  uint32_t& Smaller(uint32_t position) { return tree_[2 * (position & (windowSize_ - 1))]; }
  uint32_t& Larger(uint32_t position) { return tree_[2 * (position & (windowSize_ - 1)) + 1]; }
  uint32_t CommonLength(uint32_t older, uint32_t position, uint32_t known, uint32_t limit) const;
  size_t InsertAndSearch(uint32_t position, CQuantumMatch* matches);
  size_t SearchOnly(uint32_t position, CQuantumMatch* matches) const;

  const uint32_t windowSize_;
  const uint32_t keyLength_;
  const unsigned searchDepth_;
  std::vector<uint32_t> roots_;
  std::vector<uint32_t> nearest_;  // by a hash of three bytes, the last position inserted
  std::vector<uint32_t> tree_;
  std::vector<uint8_t> history_;
  uint32_t base_ = 0;
  // Every position before this one is in its tree. A position joins only once the key length of bytes
  // after it is known, so that every tree is ordered by the same comparison.
  uint32_t inserted_ = 0;
};

}  // namespace cabwriter
