#include "CabinetModel.h"
#include "FeatureExpressions.h"
#include "PlanningFixture.h"

#include <map>
#include <vector>

namespace {

// The reinstall list of a session whose feature table reads in full.
std::string CompleteReinstallList(MSIHANDLE session) {
  bool complete = false;
  std::string list = BuildReinstallList(session, complete);
  EXPECT_TRUE(complete);
  return list;
}

// The feature states that give each digit.
void SetDigit(MSIHANDLE session, const std::string& feature, char digit) {
  switch (digit) {
    case '1':
      sim::SetFeatureState(session, feature, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL);
      break;
    case '2':
      sim::SetFeatureState(session, feature, INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN);
      break;
    case '4':
      sim::SetFeatureState(session, feature, INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT);
      break;
    default:
      sim::SetFeatureState(session, feature, INSTALLSTATE_ABSENT, INSTALLSTATE_UNKNOWN);
      break;
  }
}

std::string Nested(const std::string& core, int depth, const std::string& tail) {
  std::string text = core;
  for (int i = 0; i < depth; ++i) text = "(" + text + tail + ")";
  return text;
}

struct ExpressionCase {
  std::string expression;
  std::map<std::string, char> digits;
  ExprState expected;
};

class FeatureExpressions : public PlanningFixture {};

TEST_F(FeatureExpressions, StateOfExpressions) {
  const std::vector<ExpressionCase> cases = {
      // The worked examples.
      {"A", {{"A", '1'}}, ExprState::Install},
      {"A+B", {{"A", '2'}, {"B", '2'}}, ExprState::Installed},
      {"A+B", {{"A", '2'}, {"B", '1'}}, ExprState::Install},
      {"A+B", {{"A", '1'}, {"B", '0'}}, ExprState::None},
      {"A+B", {{"A", '4'}, {"B", '2'}}, ExprState::Remove},
      {"A-B", {{"A", '0'}, {"B", '2'}}, ExprState::Installed},
      {"(A+B)-C", {{"A", '2'}, {"B", '2'}, {"C", '1'}}, ExprState::Install},
      // Each state of a single feature.
      {"A", {{"A", '2'}}, ExprState::Installed},
      {"A", {{"A", '4'}}, ExprState::Remove},
      {"A", {{"A", '0'}}, ExprState::None},
      // Enclosing parentheses, spaces and padding operators.
      {"(A)", {{"A", '1'}}, ExprState::Install},
      {"((A))", {{"A", '1'}}, ExprState::Install},
      {"(A+B)", {{"A", '2'}, {"B", '1'}}, ExprState::Install},
      {" + A + B -\t", {{"A", '2'}, {"B", '1'}}, ExprState::Install},
      {"( A )", {{"A", '2'}}, ExprState::Installed},
      // A removal dominates "+" unless a later "-" operand is installed or being installed.
      {"A+B", {{"A", '4'}, {"B", '1'}}, ExprState::Remove},
      {"A+B-C", {{"A", '4'}, {"B", '2'}, {"C", '1'}}, ExprState::Install},
      {"A-B", {{"A", '4'}, {"B", '2'}}, ExprState::Installed},
      {"A-B", {{"A", '1'}, {"B", '4'}}, ExprState::Install},
      {"A+B+C", {{"A", '2'}, {"B", '2'}, {"C", '0'}}, ExprState::None},
      // Operators other than a single "+" or "-" leave the flags alone.
      {"A+-B", {{"A", '1'}, {"B", '4'}}, ExprState::Install},
      {"A--B", {{"A", '2'}, {"B", '1'}}, ExprState::Installed},
      {"A++B", {{"A", '2'}, {"B", '0'}}, ExprState::Installed},
      // Replacing the operand text everywhere: the lookup of Lib rewrites the front of LibExtra,
      // which then reaches the lookup as "1Extra", a feature nobody knows.
      {"Lib+LibExtra", {{"Lib", '1'}, {"LibExtra", '1'}}, ExprState::None},
      {"LibExtra+Lib", {{"Lib", '1'}, {"LibExtra", '1'}}, ExprState::Install},
      // Only the first group is evaluated; the text of a second one is looked up as operands.
      {"(A+B)-(C)", {{"A", '2'}, {"B", '2'}, {"C", '1'}}, ExprState::Installed},
      // Unbalanced, misordered, empty and operator-only texts give None.
      {"(A+B", {{"A", '1'}, {"B", '1'}}, ExprState::None},
      {"A+B)", {{"A", '1'}, {"B", '1'}}, ExprState::None},
      {")A(", {{"A", '1'}}, ExprState::None},
      {"", {}, ExprState::None},
      {"+-+-", {}, ExprState::None},
      {"()", {}, ExprState::None},
      {"(+)-(-)", {}, ExprState::None},
      // Deep nesting: 200 groups are evaluated; beyond the depth limit the expression counts as None.
      {Nested("A", 200, ""), {{"A", '1'}}, ExprState::Install},
      {Nested("A", 200, "+B"), {{"A", '1'}, {"B", '2'}}, ExprState::Install},
      {Nested("A", MAX_EXPRESSION_DEPTH + 10, "+B"), {{"A", '1'}, {"B", '2'}}, ExprState::None},
  };
  OpenSession("");
  for (const ExpressionCase& c : cases) {
    for (const auto& [feature, digit] : c.digits) SetDigit(session_, feature, digit);
    EXPECT_EQ(FeatureExpressionState(session_, c.expression), c.expected)
        << "expression " << c.expression.substr(0, 80);
  }
  ExpectNothingLeftOpen();
}

TEST(MatchingParenthesisTest, FindsTheClosingPartnerOrZero) {
  EXPECT_EQ(MatchingParenthesis("(a(b)c)", 0), 6u);
  EXPECT_EQ(MatchingParenthesis("(a(b)c)", 2), 4u);
  EXPECT_EQ(MatchingParenthesis("x(()", 1), 0u);
  EXPECT_EQ(MatchingParenthesis("()", 0), 1u);
}

struct DecisionCase {
  char digit;
  bool reinstalling;
  bool secondary;
  std::string feature;
  std::string expectedWord;
  std::string expectedLine;
};

TEST_F(FeatureExpressions, DecideCabinetActionWordsAndLogLines) {
  const std::vector<DecisionCase> cases = {
      {'1', false, false, "Docs", "Extract", "  ==> Docs set for install."},
      {'2', false, false, "Docs", "Null", "  ==> Docs currently installed, no action required."},
      {'2', true, false, "Docs", "Extract", "  ==> Docs set for reinstall."},
      {'2', false, true, "Docs", "Null", "  ==> Docs currently installed, no action required."},
      {'2', false, true, "UserDataDocs", "Extract", "  ==> UserDataDocs set for reinstall."},
      {'2', false, false, "UserDataDocs", "Null", "  ==> UserDataDocs currently installed, no action required."},
      {'4', true, true, "Docs", "Remove", "  ==> Docs set for uninstall."},
      {'0', true, true, "UserDataDocs", "Null", "  ==> UserDataDocs, no action required."},
  };
  OpenSession("");
  for (const DecisionCase& c : cases) {
    SetDigit(session_, c.feature, c.digit);
    sim::SetProperty(session_, "VELD_SECONDARY_INSTALL", c.secondary ? "1" : "");
    AttachSession(session_);
    EXPECT_EQ(std::string(DecideCabinetAction(session_, c.feature, c.reinstalling)), c.expectedWord) << c.expectedLine;
    EXPECT_NE(ReadLog().find(c.expectedLine + "\r\n"), std::string::npos) << c.expectedLine;
  }
}

TEST_F(FeatureExpressions, InstalledStateWord) {
  OpenSession("");
  AttachSession(session_);
  SetDigit(session_, "Docs", '2');
  SetDigit(session_, "Samples", '1');
  EXPECT_EQ(std::string(InstalledStateWord(session_, "Docs")), "Installed");
  EXPECT_EQ(std::string(InstalledStateWord(session_, "Samples")), "Null");
  EXPECT_NE(ReadLog().find("  ==> Docs currently installed.\r\n  ==> Samples not currently installed.\r\n"),
            std::string::npos);
}

TEST_F(FeatureExpressions, ReinstallListAddsTheInstalledDirectChildren) {
  OpenSession("planning-features");
  AttachSession(session_);
  sim::SetProperty(session_, "REINSTALL", "Docs");
  SetDigit(session_, "Docs", '2');
  SetDigit(session_, "DocsExtra", '2');
  SetDigit(session_, "DocsOld", '0');
  SetDigit(session_, "SamplesMore", '2');
  EXPECT_EQ(CompleteReinstallList(session_), "Docs;DocsExtra;");
  EXPECT_NE(ReadLog().find("  => sReinstalling = Docs;DocsExtra;\r\n"), std::string::npos);

  sim::SetProperty(session_, "REINSTALL", "");
  EXPECT_EQ(CompleteReinstallList(session_), ";");
  sim::SetProperty(session_, "REINSTALL", "Samples;Docs");
  EXPECT_EQ(CompleteReinstallList(session_), "Samples;Docs;SamplesMore;DocsExtra;");
  ExpectNothingLeftOpen();
}

TEST_F(FeatureExpressions, ReinstallListWithoutFeatureTableIsReinstallAlone) {
  OpenSession("");
  AttachSession(session_);
  sim::SetProperty(session_, "REINSTALL", "Docs");
  EXPECT_EQ(CompleteReinstallList(session_), "Docs;");
  ExpectNothingLeftOpen();
}

TEST(ReinstallListMembership, FeatureNamesOfTheExpressionAgainstTheList) {
  const struct {
    const char* list;
    const char* expression;
    bool expected;
  } cases[] = {
      {"Docs;DocsExtra;", "Docs", true},
      {"Docs;DocsExtra;", "Extra", true},  // the end of a longer name matches
      {"Docs;DocsExtra;", "(Samples+DocsExtra)-Old", true},
      {"Docs;DocsExtra;", " ( Samples - Doc ) ", false},
      {"Docs;", "Samples+Tutorial", false},
      {"Docs;", "", false},
      {";", "+-()", false},
      {"ALL;", "Docs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInReinstallList(c.list, c.expression), c.expected) << c.list << " / " << c.expression;
  }
}

}  // namespace
