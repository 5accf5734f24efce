#include "InstallerCondition.h"

#include "AnsiText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace sim {
namespace {

struct CToken {
  enum class Kind { Symbol, Integer, Text, Operator, Keyword, Open, Close, End };
  Kind kind = Kind::End;
  char prefix = 0;   // Symbol: 0 for a property, or one of % & ! $ ?
  std::string text;  // Symbol: its name; Text: the literal; Operator: without ~; Keyword: upper case
  bool ignoreCase = false;
  int integer = 0;
};

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsNameCharacter(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.'; }

bool ReadOperator(const std::string& text, size_t& at, CToken& token) {
  static const char* const operators[] = {"<>", "<=", ">=", "><", "<<", ">>", "=", "<", ">"};
  token.ignoreCase = text[at] == '~';
  const size_t from = token.ignoreCase ? at + 1 : at;
  for (const char* op : operators) {
    if (text.compare(from, std::char_traits<char>::length(op), op) == 0) {
      token.kind = CToken::Kind::Operator;
      token.text = op;
      at = from + token.text.size();
      return true;
    }
  }
  return false;
}

bool Tokenize(const std::string& text, std::vector<CToken>& tokens) {
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    CToken token;
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++at;
      continue;
    }
    if (c == '(' || c == ')') {
      token.kind = c == '(' ? CToken::Kind::Open : CToken::Kind::Close;
      ++at;
    } else if (c == '"') {
      // There is no escape for a quotation mark inside a literal.
      const size_t close = text.find('"', at + 1);
      if (close == std::string::npos) return false;
      token.kind = CToken::Kind::Text;
      token.text = text.substr(at + 1, close - at - 1);
      at = close + 1;
    } else if (const size_t length = IntegerLengthAt(text, at); length != 0) {
      token.kind = CToken::Kind::Integer;
      if (!ParseInteger(text.substr(at, length), token.integer)) return false;
      at += length;
    } else if (c == '%' || c == '&' || c == '!' || c == '$' || c == '?' || IsNameStart(c)) {
      const bool prefixed = !IsNameStart(c);
      size_t end = prefixed ? at + 1 : at;
      if (end >= text.size() || !IsNameStart(text[end])) return false;
      while (end < text.size() && IsNameCharacter(text[end])) ++end;
      token.kind = CToken::Kind::Symbol;
      token.prefix = prefixed ? c : 0;
      token.text = text.substr(prefixed ? at + 1 : at, end - (prefixed ? at + 1 : at));
      static const char* const keywords[] = {"NOT", "AND", "OR", "XOR", "EQV", "IMP"};
      const std::string upper = InUpperCase(token.text);
      if (!prefixed && std::find(std::begin(keywords), std::end(keywords), upper) != std::end(keywords)) {
        token.kind = CToken::Kind::Keyword;
        token.text = upper;
      }
      at = end;
    } else if (!ReadOperator(text, at, token)) {
      return false;
    }
    tokens.push_back(token);
  }
  tokens.push_back(CToken{});
  return true;
}

// A value in a condition. A property's or environment variable's text is read as an integer when it
// meets an integer; a quoted literal stays text.
struct CValue {
  enum class Kind { Integer, Literal, Variable };
  Kind kind = Kind::Variable;
  int integer = 0;
  std::string text;

  bool Truth() const { return kind == Kind::Integer ? integer != 0 : !text.empty(); }
  bool AsInteger(int& value) const {
    if (kind == Kind::Integer) {
      value = integer;
      return true;
    }
    return kind == Kind::Variable && ParseInteger(text, value);
  }
};

bool CompareIntegers(const std::string& op, int a, int b) {
  if (op == "=") return a == b;
  if (op == "<>") return a != b;
  if (op == "<") return a < b;
  if (op == ">") return a > b;
  if (op == "<=") return a <= b;
  if (op == ">=") return a >= b;
  // The substring operators work on the bits of integers.
  const unsigned ua = static_cast<unsigned>(a);
  const unsigned ub = static_cast<unsigned>(b);
  if (op == "><") return (ua & ub) != 0;
  if (op == "<<") return (ua >> 16) == ub;
  return (ua & 0xFFFFu) == ub;
}

bool CompareTexts(const std::string& op, const std::string& a, const std::string& b) {
  if (op == "><") return a.find(b) != std::string::npos;
  if (op == "<<") return a.compare(0, b.size(), b) == 0;
  if (op == ">>") return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
  const int order = a.compare(b);
  if (op == "=") return order == 0;
  if (op == "<>") return order != 0;
  if (op == "<") return order < 0;
  if (op == ">") return order > 0;
  if (op == "<=") return order <= 0;
  return order >= 0;
}

bool Compare(const CValue& left, const CToken& op, const CValue& right) {
  if (left.kind == CValue::Kind::Integer || right.kind == CValue::Kind::Integer) {
    int a = 0;
    int b = 0;
    // A text that is no integer compared with an integer: only "not equal" holds.
    if (!left.AsInteger(a) || !right.AsInteger(b)) return op.text == "<>";
    return CompareIntegers(op.text, a, b);
  }
  if (op.ignoreCase) return CompareTexts(op.text, InLowerCase(left.text), InLowerCase(right.text));
  return CompareTexts(op.text, left.text, right.text);
}

class CConditionParser {
 public:
  CConditionParser(const CSession& session, std::vector<CToken> tokens)
      : session_(session), tokens_(std::move(tokens)) {}

  std::optional<bool> Parse() {
    const std::optional<bool> result = ParseImp();
    if (!result || Peek().kind != CToken::Kind::End) return std::nullopt;
    return result;
  }

 private:
  const CToken& Peek() const { return tokens_[at_]; }

  bool TakeKeyword(const char* keyword) {
    if (Peek().kind != CToken::Kind::Keyword || Peek().text != keyword) return false;
    ++at_;
    return true;
  }

  // Lowest precedence first: IMP, EQV, XOR, OR, AND, NOT.
  std::optional<bool> ParseImp() {
    return ParseBinary(&CConditionParser::ParseEqv, "IMP", [](bool a, bool b) { return !a || b; });
  }
  std::optional<bool> ParseEqv() {
    return ParseBinary(&CConditionParser::ParseXor, "EQV", [](bool a, bool b) { return a == b; });
  }
  std::optional<bool> ParseXor() {
    return ParseBinary(&CConditionParser::ParseOr, "XOR", [](bool a, bool b) { return a != b; });
  }
  std::optional<bool> ParseOr() {
    return ParseBinary(&CConditionParser::ParseAnd, "OR", [](bool a, bool b) { return a || b; });
  }
  std::optional<bool> ParseAnd() {
    return ParseBinary(&CConditionParser::ParseNot, "AND", [](bool a, bool b) { return a && b; });
  }

  template <typename Combine>
  std::optional<bool> ParseBinary(std::optional<bool> (CConditionParser::*operand)(), const char* keyword,
                                  Combine combine) {
    std::optional<bool> left = (this->*operand)();
    while (left && TakeKeyword(keyword)) {
      const std::optional<bool> right = (this->*operand)();
      if (!right) return std::nullopt;
      left = combine(*left, *right);
    }
    return left;
  }

  std::optional<bool> ParseNot() {
    if (TakeKeyword("NOT")) {
      if (++depth_ > MAX_NESTING) return std::nullopt;
      const std::optional<bool> operand = ParseNot();
      --depth_;
      if (!operand) return std::nullopt;
      return !*operand;
    }
    return ParseTerm();
  }

  std::optional<bool> ParseTerm() {
    if (Peek().kind == CToken::Kind::Open) {
      ++at_;
      if (++depth_ > MAX_NESTING) return std::nullopt;
      const std::optional<bool> inner = ParseImp();
      --depth_;
      if (!inner || Peek().kind != CToken::Kind::Close) return std::nullopt;
      ++at_;
      return inner;
    }
    const std::optional<CValue> left = ParseValue();
    if (!left) return std::nullopt;
    if (Peek().kind != CToken::Kind::Operator) return left->Truth();
    const CToken op = Peek();
    ++at_;
    const std::optional<CValue> right = ParseValue();
    if (!right) return std::nullopt;
    return Compare(*left, op, *right);
  }

  std::optional<CValue> ParseValue() {
    const CToken token = Peek();
    CValue value;
    if (token.kind == CToken::Kind::Integer) {
      value.kind = CValue::Kind::Integer;
      value.integer = token.integer;
    } else if (token.kind == CToken::Kind::Text) {
      value.kind = CValue::Kind::Literal;
      value.text = token.text;
    } else if (token.kind == CToken::Kind::Symbol) {
      value = SymbolValue(token);
    } else {
      return std::nullopt;
    }
    ++at_;
    return value;
  }

  CValue SymbolValue(const CToken& token) const {
    CValue value;
    if (token.prefix == 0) {
      value.text = session_.VisibleProperty(token.text);
      return value;
    }
    if (token.prefix == '%') {
      const char* environment = std::getenv(token.text.c_str());
      value.text = environment == nullptr ? "" : environment;
      return value;
    }
    const bool isFeature = token.prefix == '&' || token.prefix == '!';
    const CInstallStates* states =
        isFeature ? session_.FeatureStates(token.text) : session_.ComponentStates(token.text);
    // An unknown feature or component has no state: it compares like an empty property.
    if (states == nullptr) return value;
    value.kind = CValue::Kind::Integer;
    const bool wantsAction = token.prefix == '&' || token.prefix == '$';
    value.integer = wantsAction ? states->action : states->installed;
    return value;
  }

  // Deeper nesting than any real condition is refused as a syntax error rather than exhausting the
  // stack.
  static constexpr int MAX_NESTING = 1000;

  const CSession& session_;
  std::vector<CToken> tokens_;
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

MSICONDITION EvaluateConditionText(const CSession& session, const std::string& condition) {
  if (std::all_of(condition.begin(), condition.end(),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }))
    return MSICONDITION_NONE;
  std::vector<CToken> tokens;
  if (!Tokenize(condition, tokens)) return MSICONDITION_ERROR;
  const std::optional<bool> result = CConditionParser(session, std::move(tokens)).Parse();
  if (!result) return MSICONDITION_ERROR;
  return *result ? MSICONDITION_TRUE : MSICONDITION_FALSE;
}

}  // namespace sim
