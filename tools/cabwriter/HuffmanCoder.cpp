#include "HuffmanCoder.h"

#include <algorithm>

namespace cabwriter {

namespace {

// Plain Huffman lengths by merging the two lightest nodes; may exceed any limit. Leaves sorted by
// weight and the merged nodes, which come out in order of weight, form two queues, so each step takes
// the lighter head: the order of a priority queue of (weight, node number), ties to leaves and to the
// lower symbol, in linear time after the sort.
std::vector<uint8_t> UnlimitedLengths(const std::vector<uint32_t>& frequencies) {
  // Sorted as weight and symbol in one integer: the order of a stable sort by weight, with plain
  // comparisons of unique keys.
  std::vector<uint64_t> keys;
  keys.reserve(frequencies.size());
  for (size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
    if (frequencies[symbol] != 0) keys.push_back(uint64_t{frequencies[symbol]} << 32 | symbol);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> leaves(keys.size());  // symbols, lightest first
  for (size_t rank = 0; rank < keys.size(); ++rank) leaves[rank] = static_cast<uint32_t>(keys[rank]);
  const size_t count = leaves.size();
  std::vector<uint64_t> merged(count);    // weights of merged nodes, in the order made
  std::vector<size_t> parent(2 * count);  // leaves first (by rank), then merged nodes at count + index
  size_t nextLeaf = 0, nextMerged = 0;
  auto takeLightest = [&](size_t made) {
    const bool leaf = nextLeaf < count && (nextMerged == made || frequencies[leaves[nextLeaf]] <= merged[nextMerged]);
    if (leaf) {
      ++nextLeaf;
      return std::pair<uint64_t, size_t>{frequencies[leaves[nextLeaf - 1]], nextLeaf - 1};
    }
    ++nextMerged;
    return std::pair<uint64_t, size_t>{merged[nextMerged - 1], count + nextMerged - 1};
  };
  for (size_t made = 0; made + 1 < count; ++made) {
    const auto first = takeLightest(made);
    const auto second = takeLightest(made);
    merged[made] = first.first + second.first;
    parent[first.second] = count + made;
    parent[second.second] = count + made;
  }
  // Depths from the root down: a merged node always comes after its children.
  std::vector<uint32_t> depth(2 * count, 0);
  for (size_t node = 2 * count - 2; node-- > 0;) depth[node] = depth[parent[node]] + 1;
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  for (size_t rank = 0; rank < count; ++rank) lengths[leaves[rank]] = static_cast<uint8_t>(std::min(depth[rank], 255u));
  return lengths;
}

}  // namespace

std::vector<uint8_t> BuildCodeLengths(const std::vector<uint32_t>& frequencies, unsigned maxLength) {
  const size_t used =
      static_cast<size_t>(std::count_if(frequencies.begin(), frequencies.end(), [](uint32_t w) { return w != 0; }));
  if (used == 0) return std::vector<uint8_t>(frequencies.size(), 0);
  if (used == 1) {
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    const size_t symbol = static_cast<size_t>(
        std::find_if(frequencies.begin(), frequencies.end(), [](uint32_t w) { return w != 0; }) - frequencies.begin());
    lengths[symbol] = 1;
    lengths[symbol == 0 ? 1 : 0] = 1;
    return lengths;
  }
  std::vector<uint8_t> lengths = UnlimitedLengths(frequencies);
  // Most trees fit at once: the weights are copied only for one that does not.
  std::vector<uint32_t> weights;
  while (*std::max_element(lengths.begin(), lengths.end()) > maxLength) {
    if (weights.empty()) weights = frequencies;
    // Flatter weights give a shallower tree; every used symbol keeps a weight.
    for (uint32_t& weight : weights) {
      if (weight != 0) weight = (weight + 1) / 2;
    }
    lengths = UnlimitedLengths(weights);
  }
  return lengths;
}

std::vector<uint32_t> BuildCanonicalCodes(const std::vector<uint8_t>& lengths) {
  unsigned countPerLength[33] = {};
  for (uint8_t length : lengths) ++countPerLength[length];
  countPerLength[0] = 0;
  uint32_t nextCode[33] = {};
  uint32_t code = 0;
  for (unsigned length = 1; length <= 32; ++length) {
    code = (code + countPerLength[length - 1]) << 1;
    nextCode[length] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = nextCode[lengths[symbol]]++;
  }
  return codes;
}

}  // namespace cabwriter
