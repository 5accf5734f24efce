#include "DemoRegistryTree.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace {

struct CKeyNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;  // name, data as shown
  std::vector<std::unique_ptr<CKeyNode>> children;

  CKeyNode& Child(const std::string& childName) {
    for (const auto& child : children) {
      if (child->name == childName) return *child;
    }
    children.push_back(std::make_unique<CKeyNode>());
    children.back()->name = childName;
    return *children.back();
  }
};

// The text of a quoted .reg string starting at `at` (the opening quote), with its escapes undone;
// `at` ends past the closing quote.
std::string ReadQuoted(const std::string& line, size_t& at) {
  std::string text;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    text += line[at];
  }
  ++at;
  return text;
}

std::string ShownData(const std::string& data) {
  if (!data.empty() && data[0] == '"') {
    size_t at = 0;
    return "\"" + ReadQuoted(data, at) + "\"";
  }
  if (data.rfind("dword:", 0) == 0) return std::to_string(std::strtoul(data.c_str() + 6, nullptr, 16)) + " (DWORD)";
  return data;
}

CKeyNode ParseBelow(const std::string& regText, const std::string& rootKey) {
  CKeyNode root;
  root.name = rootKey;
  CKeyNode* current = nullptr;
  std::istringstream lines(regText);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      const std::string key = line.substr(1, line.size() - 2);
      current = nullptr;
      if (key == rootKey) current = &root;
      if (key.rfind(rootKey + "\\", 0) != 0) continue;
      current = &root;
      std::istringstream parts(key.substr(rootKey.size() + 1));
      for (std::string part; std::getline(parts, part, '\\');) current = &current->Child(part);
    } else if (current != nullptr && !line.empty() && line[0] == '"') {
      size_t at = 0;
      const std::string name = ReadQuoted(line, at);
      const std::string data = at < line.size() && line[at] == '=' ? line.substr(at + 1) : std::string();
      current->values.emplace_back(name, ShownData(data));
    }
  }
  return root;
}

void PrintNode(const CKeyNode& node, const std::string& indent) {
  const size_t entries = node.values.size() + node.children.size();
  size_t index = 0;
  const auto branch = [&]() { return ++index == entries ? "`-- " : "|-- "; };
  for (const auto& [name, data] : node.values)
    std::printf("  %s%s%s = %s\n", indent.c_str(), branch(), name.c_str(), data.c_str());
  for (const auto& child : node.children) {
    const bool last = index + 1 == entries;
    if (child->name == "Files") {
      std::printf("  %s%sFiles (%zu extracted files recorded)\n", indent.c_str(), branch(), child->values.size());
      continue;
    }
    std::printf("  %s%s%s\n", indent.c_str(), branch(), child->name.c_str());
    PrintNode(*child, indent + (last ? "    " : "|   "));
  }
}

}  // namespace

void PrintDemoRegistryTree(const std::string& regText, const std::string& rootKey) {
  const CKeyNode root = ParseBelow(regText, rootKey);
  std::printf("  %s\n", rootKey.c_str());
  PrintNode(root, "");
}
