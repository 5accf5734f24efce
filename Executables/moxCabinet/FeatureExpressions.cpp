/*
 * Works out what an installer should do with a cabinet from a feature expression: feature names
 * joined by "+" and "-", with optional parentheses. EvaluateExpression first evaluates a
 * parenthesised group recursively and puts a digit in its place. It then replaces each feature
 * name with a state digit read from the session (FeatureDigit). CStateCombiner folds the resulting
 * digit terms into one ExprState. DecideCabinetAction and InstalledStateWord turn that state into
 * an action word and write it to the log. BuildReinstallList and IsInReinstallList decide
 * separately whether a feature of the expression is being reinstalled.
 */
#include "FeatureExpressions.h"

#include "AnsiText.h"
#include "CabinetModel.h"
#include "InstallerDatabase.h"
#include "Lists.h"
#include "PropertyHelpers.h"
#include "SessionContext.h"

namespace {

// Trimmed from both ends, so leading and trailing operators are dropped before the "+" is
// prepended.
constexpr const char* EXPRESSION_PADDING = "\t +-";
// Parentheses count as separators here, so a name is never read with a bracket attached.
constexpr const char* FEATURE_SEPARATORS = "\t ()+-";
constexpr const char* INSTALLED_WORD = "Installed";
constexpr const char* FEATURE_CHILDREN_QUERY = "SELECT `Feature` FROM `Feature` WHERE `Feature_Parent`=?";

std::string WithoutSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') {
      result += c;
    }
  }
  return result;
}

// Replaces non-overlapping matches from left to right into a copy, then swaps it in. Callers
// always pass a non-empty pattern, because an empty one would be found again at the same index.
void ReplaceEvery(std::string& text, const std::string& pattern, const std::string& replacement) {
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + pattern.size();
  }
  result.append(text, from, std::string::npos);
  text.swap(result);
}

// The digit lets a state stand in the text as an ordinary operand; None becomes '0'.
char DigitOf(ExprState state) {
  switch (state) {
    case ExprState::Install:
      return '1';
    case ExprState::Installed:
      return '2';
    case ExprState::Remove:
      return '4';
    case ExprState::None:
      break;
  }
  return '0';
}

bool IsOperatorCharacter(char c) { return c == '+' || c == '-'; }

bool IsStateDigit(const std::string& operand) {
  return operand == "0" || operand == "1" || operand == "2" || operand == "4";
}

bool IsAnyOf(INSTALLSTATE state, INSTALLSTATE a, INSTALLSTATE b, INSTALLSTATE c) {
  return state == a || state == b || state == c;
}

// A feature the installer does not know keeps both states unknown and so counts as "0".
char FeatureDigit(MSIHANDLE session, const std::string& feature) {
  INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
  INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
  if (MsiGetFeatureStateA(session, feature.c_str(), &installed, &action) != ERROR_SUCCESS) {
    installed = INSTALLSTATE_UNKNOWN;
    action = INSTALLSTATE_UNKNOWN;
  }
  // Removal outranks everything: a feature installed locally whose action is absent gives '4'. An
  // installed feature gives '2' even when an install action is also pending.
  if (action == INSTALLSTATE_ABSENT) {
    return DigitOf(ExprState::Remove);
  }
  if (IsAnyOf(installed, INSTALLSTATE_LOCAL, INSTALLSTATE_SOURCE, INSTALLSTATE_DEFAULT)) {
    return DigitOf(ExprState::Installed);
  }
  if (IsAnyOf(action, INSTALLSTATE_LOCAL, INSTALLSTATE_SOURCE, INSTALLSTATE_DEFAULT)) {
    return DigitOf(ExprState::Install);
  }
  return DigitOf(ExprState::None);
}

// One operator run and the operand behind it, as the two passes walk the text.
struct Term {
  std::string op;
  std::string operand;
  // Lets SubstituteFeatureDigits resume right after the digit that replaced this operand.
  size_t operandStart = 0;
  size_t end = 0;
};

// The operator is the whole run of "+" and "-", so "+-A" gives op "+-", which Add ignores.
// Parentheses are not operators and stay inside the operand.
Term ReadTerm(const std::string& text, size_t position) {
  Term term;
  size_t at = position;
  while (at < text.size() && IsOperatorCharacter(text[at])) {
    ++at;
  }
  term.op = text.substr(position, at - position);
  term.operandStart = at;
  while (at < text.size() && !IsOperatorCharacter(text[at])) {
    ++at;
  }
  term.operand = text.substr(term.operandStart, at - term.operandStart);
  term.end = at;
  return term;
}

// Every operand that is not yet a digit is asked for and replaced wherever its text occurs, so a
// name that is the front of a longer name rewrites that front as well.
void SubstituteFeatureDigits(MSIHANDLE session, std::string& text) {
  size_t position = 0;
  while (position < text.size()) {
    const Term term = ReadTerm(text, position);
    if (term.operand.empty() || IsStateDigit(term.operand)) {
      position = term.end;
      continue;
    }
    ReplaceEvery(text, term.operand, std::string(1, FeatureDigit(session, term.operand)));
    // After the replacement the operand is one digit at operandStart, so scanning resumes just
    // past it.
    position = term.operandStart + 1;
  }
}

// Folds "+digit" and "-digit" terms in order. For example, "+1+0" gives None, "+1+2" gives
// Install, "+1+4" gives Remove and "+0+2" gives None.
class CStateCombiner {
 public:
  void Add(const std::string& op, const std::string& operand) {
    if (op == "+") {
      AddPlus(operand);
    } else if (op == "-") {
      AddMinus(operand);
    }
  }

  // Install outranks Remove, which outranks Installed.
  ExprState Result() const {
    if (install_) return ExprState::Install;
    if (remove_) return ExprState::Remove;
    if (installed_) return ExprState::Installed;
    return ExprState::None;
  }

 private:
  // The first "+" operand fixes install_ and installed_, and later "+" operands can only clear
  // them. Any operand other than 1 or 2 clears install_, any operand other than 2 clears
  // installed_, and a 4 also sets remove_.
  void AddPlus(const std::string& operand) {
    if (operand == "1" && !installLocked_) {
      install_ = true;
      installLocked_ = true;
    }
    if (operand == "2" && !installedLocked_) {
      installed_ = true;
      installedLocked_ = true;
    }
    if (operand != "1" && operand != "2") {
      install_ = false;
      installLocked_ = true;
    }
    if (operand != "2") {
      installed_ = false;
      installedLocked_ = true;
    }
    if (operand == "4") {
      remove_ = true;
    }
  }

  // A "-" term with 1 or 2 sets its flag even after it was fixed, and cancels a pending removal. A
  // "-" with 0 or 4 changes nothing.
  void AddMinus(const std::string& operand) {
    if (operand == "1") {
      remove_ = false;
      install_ = true;
    } else if (operand == "2") {
      remove_ = false;
      installed_ = true;
    }
  }

  bool install_ = false;
  bool installed_ = false;
  bool remove_ = false;
  bool installLocked_ = false;
  bool installedLocked_ = false;
};

ExprState CombineDigits(const std::string& text) {
  CStateCombiner combiner;
  size_t position = 0;
  while (position < text.size()) {
    const Term term = ReadTerm(text, position);
    combiner.Add(term.op, term.operand);
    position = term.end;
  }
  return combiner.Result();
}

// "((A+B))" becomes "A+B", but "(A)+(B)" stays as it is because its first bracket closes before
// the end.
void StripEnclosingParentheses(std::string& text) {
  while (text.size() >= 2 && text.front() == '(' && MatchingParenthesis(text, 0) == text.size() - 1) {
    text = text.substr(1, text.size() - 2);
  }
}

ExprState EvaluateExpression(MSIHANDLE session, const std::string& expression, int depth) {
  if (depth > MAX_EXPRESSION_DEPTH) {
    return ExprState::None;
  }
  std::string text = TrimmedOf(WithoutSpaces(expression), EXPRESSION_PADDING);
  StripEnclosingParentheses(text);
  // The leading "+" gives the first operand an operator, so it goes through AddPlus like the
  // others.
  text.insert(0, "+");

  size_t opening = 0;
  size_t closing = 0;
  for (char c : text) {
    opening += c == '(' ? 1 : 0;
    closing += c == ')' ? 1 : 0;
  }
  // Unbalanced brackets make the whole expression count as None.
  if (opening != closing) {
    return ExprState::None;
  }
  const size_t groupStart = text.find('(');
  if (groupStart != std::string::npos) {
    // Equal counts can still be out of order (")A("): such a text has no group to evaluate.
    const size_t groupEnd = MatchingParenthesis(text, groupStart);
    // The prepended "+" puts groupStart at index 1 or later, so 0 can only mean that no closing
    // bracket matched.
    if (groupEnd == 0) {
      return ExprState::None;
    }
    const std::string group = text.substr(groupStart, groupEnd - groupStart + 1);
    const ExprState groupState = EvaluateExpression(session, group, depth + 1);
    // Every identical copy of the group text takes the same digit at once.
    ReplaceEvery(text, group, std::string(1, DigitOf(groupState)));
  }
  SubstituteFeatureDigits(session, text);
  return CombineDigits(text);
}

}  // namespace

// Counts depth from openIndex and returns where it drops back to zero, or 0 when it never does.
size_t MatchingParenthesis(const std::string& text, size_t openIndex) {
  long depth = 0;
  for (size_t at = openIndex; at < text.size(); ++at) {
    if (text[at] == '(') {
      ++depth;
    } else if (text[at] == ')') {
      --depth;
    }
    if (depth == 0) {
      return at;
    }
  }
  return 0;
}

ExprState FeatureExpressionState(MSIHANDLE session, const std::string& expression) {
  return EvaluateExpression(session, expression, 0);
}

const char* DecideCabinetAction(MSIHANDLE session, const std::string& expression, bool reinstalling) {
  const bool secondary = EvaluateCondition("%s", CONDITION_SECONDARY_INSTALL);
  switch (FeatureExpressionState(session, expression)) {
    case ExprState::Install:
      WriteLog("", "  ==> %s set for install.", expression.c_str());
      return ACTION_EXTRACT;
    case ExprState::Installed:
      // An installed expression is extracted again when reinstalling. It is also extracted when
      // the secondary-install condition holds and the expression contains "UserData".
      if (reinstalling || (secondary && expression.find("UserData") != std::string::npos)) {
        WriteLog("", "  ==> %s set for reinstall.", expression.c_str());
        return ACTION_EXTRACT;
      }
      WriteLog("", "  ==> %s currently installed, no action required.", expression.c_str());
      return ACTION_NULL;
    case ExprState::Remove:
      WriteLog("", "  ==> %s set for uninstall.", expression.c_str());
      return ACTION_REMOVE;
    case ExprState::None:
      break;
  }
  WriteLog("", "  ==> %s, no action required.", expression.c_str());
  return ACTION_NULL;
}

const char* InstalledStateWord(MSIHANDLE session, const std::string& expression) {
  if (FeatureExpressionState(session, expression) == ExprState::Installed) {
    WriteLog("", "  ==> %s currently installed.", expression.c_str());
    return INSTALLED_WORD;
  }
  WriteLog("", "  ==> %s not currently installed.", expression.c_str());
  return ACTION_NULL;
}

// Starts from the REINSTALL value and appends the installed direct children of each listed
// feature, each ending in ";". Grandchildren are not followed.
std::string BuildReinstallList(MSIHANDLE session, bool& complete) {
  const std::string reinstall = GetSessionProperty(PROPERTY_REINSTALL);
  const int count = CountListItems(reinstall);
  std::string list = reinstall + ";";

  HandleHolder database(MsiGetActiveDatabase(session));
  HandleHolder parameters(MsiCreateRecord(1));
  CViewRows rows;
  if (rows.Open(database, FEATURE_CHILDREN_QUERY)) {
    for (int i = 0; i < count; ++i) {
      RecordSetString(parameters, 1, "%s", GetListItem(reinstall, i).c_str());
      rows.Execute(parameters);
      HandleHolder row;
      while (rows.Fetch(row)) {
        const std::string child = RecordGetString(row, 1);
        if (std::string(InstalledStateWord(session, child)) == INSTALLED_WORD) {
          list += child + ";";
        }
      }
    }
  }
  // complete tells the caller whether the row reading failed, which would leave the list short.
  complete = !rows.Failed();
  WriteLog("", "  => sReinstalling = %s", list.c_str());
  return list;
}

// Checks each name of the expression in turn, for example A, B, then C for "(A+B)-C", and returns
// true at the first one found with a ";" after it.
bool IsInReinstallList(const std::string& list, const std::string& expression) {
  std::string line = TrimmedOf(WithoutSpaces(expression), FEATURE_SEPARATORS);
  // Cuts the first name at a separator and trims separators from the rest, so an empty result ends
  // the loop.
  auto takeFeature = [&line]() {
    const size_t end = line.find_first_of(FEATURE_SEPARATORS);
    std::string feature = line.substr(0, end);
    line = end == std::string::npos ? std::string() : TrimmedOf(line.substr(end), FEATURE_SEPARATORS);
    return feature;
  };
  std::string feature = takeFeature();
  while (!feature.empty()) {
    if (list.find(feature + ";") != std::string::npos) {
      return true;
    }
    feature = takeFeature();
    WriteLog("", "x: sLine=%s, sFeature=%s", line.c_str(), feature.c_str());
  }
  return false;
}
