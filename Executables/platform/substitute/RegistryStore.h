// The simulated registry's tree: keys with case-insensitive, case-preserving names, subkeys kept in
// Windows' enumeration order and values in creation order, and its .reg text form.
#pragma once

#include "Simulator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace winsim {

// Windows compares registry names by their upper-case form; that decides the enumeration order of
// names such as "a_b" and "aZ".
std::string FoldRegistryName(const std::string& name);

struct CRegistryValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool removed = false;
};

class CRegistryNode {
 public:
  explicit CRegistryNode(std::string name);
  CRegistryNode(const CRegistryNode&) = delete;
  CRegistryNode& operator=(const CRegistryNode&) = delete;

  const std::string& GetName() const { return name_; }

  CRegistryNode* FindSubkey(const std::string& name) const;
  // The existing subkey of that name, or a new one with the name as given.
  CRegistryNode& ProvideSubkey(const std::string& name);
  bool RemoveSubkey(const std::string& name);
  // Subkeys by index in name order; increasing indices cost constant time each.
  const CRegistryNode* SubkeyAt(size_t index) const;
  size_t SubkeyCount() const { return subkeys_.size(); }

  const CRegistryValue* FindValue(const std::string& name) const;
  // Replaces the data of an existing value in place (its position and name stay) or appends one.
  void SetValue(const std::string& name, uint32_t type, std::vector<uint8_t> data);
  bool RemoveValue(const std::string& name);
  // Values by index in creation order.
  const CRegistryValue* ValueAt(size_t index);
  size_t ValueCount() const { return values_.size() - removedCount_; }

  template <typename Visit>
  void VisitSubkeys(Visit visit) const {
    for (const auto& entry : subkeys_) visit(*entry.second);
  }
  template <typename Visit>
  void VisitValues(Visit visit) const {
    for (const CRegistryValue& value : values_) {
      if (!value.removed) visit(value);
    }
  }

 private:
  // By folded name: the order of enumeration. A key keeps the spelling it was created with.
  using SubkeyMap = std::map<std::string, std::unique_ptr<CRegistryNode>>;

  void CompactValues();

  std::string name_;
  SubkeyMap subkeys_;
  // Enumeration walks the ordered map; remembering the last position keeps a full walk linear.
  mutable bool cursorValid_ = false;
  mutable size_t cursorIndex_ = 0;
  mutable SubkeyMap::const_iterator cursor_;
  std::vector<CRegistryValue> values_;
  std::unordered_map<std::string, size_t> valueIndex_;  // folded name -> position in values_
  size_t removedCount_ = 0;
};

struct CRegistryTree {
  CRegistryNode machine{"HKEY_LOCAL_MACHINE"};
  CRegistryNode user{"HKEY_CURRENT_USER"};
};

// The tree in the registry editor's text form, deterministic: keys sorted case-insensitively,
// values in creation order.
std::string FormatRegistryText(const CRegistryTree& tree);
// Reads the registry editor's text form into tree; false with error naming fileName and the line.
bool ParseRegistryText(const std::string& text, const std::string& fileName, CRegistryTree& tree,
                       sim::LoadError& error);

// Journal lines (one change each, ending in a line feed); key paths start with the hive's name.
std::string FormatJournalKey(const std::string& keyPath);
std::string FormatJournalValue(const std::string& keyPath, const std::string& name, uint32_t type,
                               const std::vector<uint8_t>& data);
std::string FormatJournalDeletion(const std::string& keyPath, const std::string& name);
// Applies the journal's complete lines to tree, in order; completeLength is where they end (a last
// line without its line end is left out). False with error naming fileName and the line when a line
// is not a change.
bool ReplayJournal(const std::string& text, const std::string& fileName, CRegistryTree& tree, size_t& completeLength,
                   sim::LoadError& error);

}  // namespace winsim
