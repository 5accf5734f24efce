#include "HuffmanCoder.h"

#include <algorithm>
#include <queue>

namespace cabwriter {

namespace {

// Plain Huffman lengths by merging the two lightest nodes; may exceed any limit.
std::vector<uint8_t> UnlimitedLengths(const std::vector<uint32_t>& frequencies) {
  struct CNode {
    uint64_t weight;
    int left, right;
  };
  std::vector<CNode> nodes;
  using CItem = std::pair<uint64_t, int>;
  std::priority_queue<CItem, std::vector<CItem>, std::greater<CItem>> queue;
  for (size_t symbol = 0; symbol < frequencies.size(); ++symbol) {
    if (frequencies[symbol] == 0) continue;
    nodes.push_back({frequencies[symbol], -1, static_cast<int>(symbol)});
    queue.push({frequencies[symbol], static_cast<int>(nodes.size() - 1)});
  }
  while (queue.size() > 1) {
    const CItem first = queue.top();
    queue.pop();
    const CItem second = queue.top();
    queue.pop();
    nodes.push_back({first.first + second.first, first.second, second.second});
    queue.push({first.first + second.first, static_cast<int>(nodes.size() - 1)});
  }
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  if (nodes.empty()) return lengths;
  // Depth-first from the root; leaves carry left == -1 and their symbol in right.
  std::vector<std::pair<int, unsigned>> stack = {{queue.top().second, 0u}};
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const CNode& node = nodes[static_cast<size_t>(index)];
    if (node.left < 0) {
      lengths[static_cast<size_t>(node.right)] = static_cast<uint8_t>(std::min(depth, 255u));
    } else {
      stack.push_back({node.left, depth + 1});
      stack.push_back({node.right, depth + 1});
    }
  }
  return lengths;
}

}  // namespace

std::vector<uint8_t> BuildCodeLengths(const std::vector<uint32_t>& frequencies, unsigned maxLength) {
  std::vector<uint32_t> weights = frequencies;
  const size_t used =
      static_cast<size_t>(std::count_if(weights.begin(), weights.end(), [](uint32_t w) { return w != 0; }));
  if (used == 0) return std::vector<uint8_t>(weights.size(), 0);
  if (used == 1) {
    std::vector<uint8_t> lengths(weights.size(), 0);
    const size_t symbol = static_cast<size_t>(
        std::find_if(weights.begin(), weights.end(), [](uint32_t w) { return w != 0; }) - weights.begin());
    lengths[symbol] = 1;
    lengths[symbol == 0 ? 1 : 0] = 1;
    return lengths;
  }
  while (true) {
    std::vector<uint8_t> lengths = UnlimitedLengths(weights);
    if (*std::max_element(lengths.begin(), lengths.end()) <= maxLength) return lengths;
    // Flatter weights give a shallower tree; every used symbol keeps a weight.
    for (uint32_t& weight : weights) {
      if (weight != 0) weight = (weight + 1) / 2;
    }
  }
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
