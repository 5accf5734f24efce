/*
 * Implements the registry key node. Subkeys live in an ordered map under their folded names, and
 * each node owns its children. Values are kept in a vector in creation order, with a hash index
 * from folded name to position. Removing a value only marks it and counts it; ValueAt compacts the
 * vector before indexing. SubkeyAt walks the map from a mutable cursor, which any change to the
 * subkey map resets.
 */
#include "RegistryStore.h"
#include "FileSystemMap.h"

#include <algorithm>
#include <utility>

namespace winsim {

// The registry ignores the case of the same letters as file names do.
std::string FoldRegistryName(const std::string& name) { return FoldName(name); }

CRegistryNode::CRegistryNode(std::string name) : name_(std::move(name)) {}

CRegistryNode* CRegistryNode::FindSubkey(const std::string& name) const {
  // The name is folded before the lookup, so "Run" and "RUN" find the same subkey.
  auto found = subkeys_.find(FoldRegistryName(name));
  return found == subkeys_.end() ? nullptr : found->second.get();
}

CRegistryNode& CRegistryNode::ProvideSubkey(const std::string& name) {
  std::string folded = FoldRegistryName(name);
  auto found = subkeys_.find(folded);
  if (found != subkeys_.end()) return *found->second;
  // A new name may sort before the cursor's position, which would shift every later index by one,
  // so the cursor is restarted.
  cursorValid_ = false;
  // The map key is folded but the node keeps the spelling it was first asked for, so later lookups
  // in other cases return this node unchanged.
  auto inserted = subkeys_.emplace(std::move(folded), std::make_unique<CRegistryNode>(name));
  return *inserted.first->second;
}

bool CRegistryNode::RemoveSubkey(const std::string& name) {
  // The reset happens even when nothing is erased, since the erased entry could be the one the
  // cursor points at.
  cursorValid_ = false;
  return subkeys_.erase(FoldRegistryName(name)) > 0;
}

const CRegistryNode* CRegistryNode::SubkeyAt(size_t index) const {
  if (index >= subkeys_.size()) return nullptr;
  // The cursor only moves forward. For indices 0, 1, 2 each call steps once; asking for 1 after 2
  // restarts from the beginning and steps once.
  if (!cursorValid_ || cursorIndex_ > index) {
    cursor_ = subkeys_.begin();
    cursorIndex_ = 0;
    cursorValid_ = true;
  }
  cursor_ = std::next(cursor_, static_cast<std::ptrdiff_t>(index - cursorIndex_));
  cursorIndex_ = index;
  return cursor_->second.get();
}

const CRegistryValue* CRegistryNode::FindValue(const std::string& name) const {
  auto found = valueIndex_.find(FoldRegistryName(name));
  // Positions in the index stay valid because removed entries remain in values_ until compaction.
  return found == valueIndex_.end() ? nullptr : &values_[found->second];
}

void CRegistryNode::SetValue(const std::string& name, uint32_t type, std::vector<uint8_t> data) {
  std::string folded = FoldRegistryName(name);
  auto found = valueIndex_.find(folded);
  if (found != valueIndex_.end()) {
    // The entry keeps its position and its first spelling; only type and data change.
    CRegistryValue& existing = values_[found->second];
    existing.type = type;
    existing.data = std::move(data);
    return;
  }
  // The position is the size before the push, which is where the new entry lands.
  valueIndex_.emplace(std::move(folded), values_.size());
  values_.push_back(CRegistryValue{name, type, std::move(data), false});
}

bool CRegistryNode::RemoveValue(const std::string& name) {
  auto found = valueIndex_.find(FoldRegistryName(name));
  if (found == valueIndex_.end()) return false;
  // Marked, not erased: deleting every value of a large key one by one stays linear.
  CRegistryValue& value = values_[found->second];
  value.removed = true;
  value.data.clear();
  value.data.shrink_to_fit();
  // With the index entry gone, FindValue misses the value, and a later SetValue of that name
  // appends a fresh entry at the end.
  valueIndex_.erase(found);
  ++removedCount_;
  return true;
}

const CRegistryValue* CRegistryNode::ValueAt(size_t index) {
  // For values a, b, c with b removed, compaction leaves a, c, so ValueAt(1) returns c.
  if (removedCount_ > 0) CompactValues();
  return index < values_.size() ? &values_[index] : nullptr;
}

void CRegistryNode::CompactValues() {
  values_.erase(
      std::remove_if(values_.begin(), values_.end(), [](const CRegistryValue& value) { return value.removed; }),
      values_.end());
  // Compaction shifts positions, so the index is rebuilt from each value's own name.
  removedCount_ = 0;
  valueIndex_.clear();
  for (size_t position = 0; position < values_.size(); ++position) {
    valueIndex_.emplace(FoldRegistryName(values_[position].name), position);
  }
}

}  // namespace winsim
