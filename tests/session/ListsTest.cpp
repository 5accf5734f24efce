#include "Lists.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Lists, CountsItemsWithOptionalFinalSeparator) {
  const std::vector<std::pair<std::string, int>> cases = {{"", 0},     {"a", 1}, {"a;", 1}, {"a;b", 2}, {"a;b;", 2},
                                                          {"a;;b", 3}, {";", 1}, {";x", 2}, {";;", 2}};
  for (const auto& [list, count] : cases) EXPECT_EQ(CountListItems(list), count) << "list '" << list << "'";
}

TEST(Lists, ReadsItemsByIndex) {
  struct Case {
    std::string list;
    int index;
    std::string item;
  };
  const std::vector<Case> cases = {{"a;b;c", 0, "a"}, {"a;b;c", 1, "b"}, {"a;b;c", 2, "c"}, {"a;b;c", 3, ""},
                                   {";x", 0, ""},     {";x", 1, "x"},    {"a;;b", 1, ""},   {"a;;b", 2, "b"},
                                   {"", 0, ""},       {"", 5, ""},       {"a;b;", 2, ""},   {"a", -1, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetListItem(c.list, c.index), c.item) << c.list << " [" << c.index << "]";
}

TEST(Lists, EveryIndexBelowTheCountGivesTheItemsInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"one;two;three", {"one", "two", "three"}}, {"x;;y;", {"x", "", "y"}}, {";", {""}}, {";;a", {"", "", "a"}}};
  for (const auto& [list, items] : lists) {
    ASSERT_EQ(CountListItems(list), static_cast<int>(items.size())) << list;
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(GetListItem(list, static_cast<int>(i)), items[i]) << list;
  }
}
