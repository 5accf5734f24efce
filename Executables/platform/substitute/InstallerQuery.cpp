#include "InstallerQuery.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

namespace sim {
namespace {

struct CToken {
  enum class Kind { Word, Name, Text, Integer, Symbol, End };
  Kind kind = Kind::End;
  std::string text;  // Word: as written; Name: without backquotes; Symbol: the symbol
  int integer = 0;
};

bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool SameWord(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

bool Tokenize(const std::string& text, std::vector<CToken>& tokens) {
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++at;
      continue;
    }
    CToken token;
    if (c == '`' || c == '\'') {
      const size_t close = text.find(c, at + 1);
      if (close == std::string::npos) return false;
      token.kind = c == '`' ? CToken::Kind::Name : CToken::Kind::Text;
      token.text = text.substr(at + 1, close - at - 1);
      if (token.kind == CToken::Kind::Name && token.text.empty()) return false;
      at = close + 1;
    } else if (const size_t length = IntegerLengthAt(text, at); length != 0) {
      token.kind = CToken::Kind::Integer;
      if (!ParseInteger(text.substr(at, length), token.integer)) return false;
      at += length;
    } else if (IsWordCharacter(c)) {
      size_t end = at;
      while (end < text.size() && IsWordCharacter(text[end])) ++end;
      token.kind = CToken::Kind::Word;
      token.text = text.substr(at, end - at);
      at = end;
    } else {
      static const char* const symbols[] = {"<>", "<=", ">=", "=", "<", ">", ",", "(", ")", "*", ".", "?"};
      token.kind = CToken::Kind::Symbol;
      for (const char* symbol : symbols) {
        if (text.compare(at, std::char_traits<char>::length(symbol), symbol) == 0) {
          token.text = symbol;
          break;
        }
      }
      if (token.text.empty()) return false;
      at += token.text.size();
    }
    tokens.push_back(token);
  }
  tokens.push_back(CToken{});
  return true;
}

class CQueryParser {
 public:
  CQueryParser(const CPackage& package, std::vector<CToken> tokens, CQuery& query)
      : package_(package), tokens_(std::move(tokens)), query_(query) {}

  bool Parse() {
    if (!TakeWord("SELECT")) return false;
    query_.distinct = TakeWord("DISTINCT");
    // Columns are resolved once the tables are known.
    const size_t columnsFrom = at_;
    if (!SkipTo("FROM")) return false;
    const size_t columnsEnd = at_;
    TakeWord("FROM");
    if (!ParseTables()) return false;
    const size_t afterTables = at_;
    at_ = columnsFrom;
    if (!ParseSelected(columnsEnd)) return false;
    at_ = afterTables;
    if (TakeWord("WHERE")) {
      query_.where = ParseOr();
      if (!query_.where) return false;
    }
    if (TakeWord("ORDER")) {
      if (!TakeWord("BY")) return false;
      do {
        CColumnRef column;
        if (!ParseColumn(column)) return false;
        query_.orderBy.push_back(column);
      } while (TakeSymbol(","));
    }
    return Peek().kind == CToken::Kind::End;
  }

 private:
  const CToken& Peek() const { return tokens_[at_]; }

  bool TakeWord(const char* word) {
    if (Peek().kind != CToken::Kind::Word || !SameWord(Peek().text, word)) return false;
    ++at_;
    return true;
  }

  bool TakeSymbol(const char* symbol) {
    if (Peek().kind != CToken::Kind::Symbol || Peek().text != symbol) return false;
    ++at_;
    return true;
  }

  bool SkipTo(const char* word) {
    while (Peek().kind != CToken::Kind::End) {
      if (Peek().kind == CToken::Kind::Word && SameWord(Peek().text, word)) return true;
      ++at_;
    }
    return false;
  }

  static bool IsKeyword(const std::string& word) {
    static const char* const keywords[] = {"SELECT", "DISTINCT", "FROM", "WHERE", "AND", "OR",
                                           "IS",     "NOT",      "NULL", "ORDER", "BY"};
    return std::any_of(std::begin(keywords), std::end(keywords), [&](const char* k) { return SameWord(word, k); });
  }

  bool TakeName(std::string& name) {
    const CToken& token = Peek();
    if (token.kind == CToken::Kind::Name || (token.kind == CToken::Kind::Word && !IsKeyword(token.text))) {
      name = token.text;
      ++at_;
      return true;
    }
    return false;
  }

  bool ParseTables() {
    do {
      std::string name;
      if (!TakeName(name)) return false;
      const CTable* table = package_.FindTable(name);
      if (table == nullptr) return false;
      query_.tables.push_back(table);
    } while (TakeSymbol(","));
    return true;
  }

  bool ParseSelected(size_t end) {
    do {
      if (TakeSymbol("*")) {
        for (size_t t = 0; t < query_.tables.size(); ++t) {
          for (size_t c = 0; c < query_.tables[t]->columns.size(); ++c) query_.selected.push_back({t, c});
        }
        continue;
      }
      CColumnRef column;
      if (!ParseColumn(column)) return false;
      query_.selected.push_back(column);
    } while (at_ < end && TakeSymbol(","));
    return at_ == end;
  }

  bool ParseColumn(CColumnRef& column) {
    std::string first;
    if (!TakeName(first)) return false;
    if (!TakeSymbol(".")) return FindColumn(nullptr, first, column);
    std::string second;
    if (!TakeName(second)) return false;
    return FindColumn(&first, second, column);
  }

  // An unqualified name must belong to exactly one of the tables.
  bool FindColumn(const std::string* tableName, const std::string& name, CColumnRef& column) const {
    bool found = false;
    for (size_t t = 0; t < query_.tables.size(); ++t) {
      if (tableName != nullptr && query_.tables[t]->name != *tableName) continue;
      const int index = query_.tables[t]->ColumnIndex(name);
      if (index < 0) continue;
      if (found) return false;
      column = {t, static_cast<size_t>(index)};
      found = true;
    }
    return found;
  }

  std::unique_ptr<CPredicate> Combine(CPredicate::Kind kind, std::unique_ptr<CPredicate> first,
                                      std::unique_ptr<CPredicate> second) {
    auto combined = std::make_unique<CPredicate>();
    combined->kind = kind;
    combined->lastTable = std::max(first->lastTable, second->lastTable);
    combined->first = std::move(first);
    combined->second = std::move(second);
    return combined;
  }

  std::unique_ptr<CPredicate> ParseOr() {
    auto left = ParseAnd();
    while (left && TakeWord("OR")) {
      auto right = ParseAnd();
      if (!right) return nullptr;
      left = Combine(CPredicate::Kind::Or, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<CPredicate> ParseAnd() {
    auto left = ParsePrimary();
    while (left && TakeWord("AND")) {
      auto right = ParsePrimary();
      if (!right) return nullptr;
      left = Combine(CPredicate::Kind::And, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<CPredicate> ParsePrimary() {
    if (TakeSymbol("(")) {
      if (++depth_ > MAX_NESTING) return nullptr;
      auto inner = ParseOr();
      --depth_;
      if (!inner || !TakeSymbol(")")) return nullptr;
      return inner;
    }
    auto predicate = std::make_unique<CPredicate>();
    if (!ParseOperand(predicate->left)) return nullptr;
    if (TakeWord("IS")) {
      predicate->kind = TakeWord("NOT") ? CPredicate::Kind::IsNotNull : CPredicate::Kind::IsNull;
      if (!TakeWord("NULL") || predicate->left.kind != COperand::Kind::Column) return nullptr;
    } else {
      static const char* const operators[] = {"=", "<>", "<", ">", "<=", ">="};
      for (const char* op : operators) {
        if (TakeSymbol(op)) {
          predicate->op = op;
          break;
        }
      }
      if (predicate->op.empty() || !ParseOperand(predicate->right) || !TypesAgree(*predicate)) return nullptr;
    }
    predicate->lastTable = std::max(LastTableOf(predicate->left), LastTableOf(predicate->right));
    return predicate;
  }

  bool ParseOperand(COperand& operand) {
    const CToken token = Peek();
    if (token.kind == CToken::Kind::Integer) {
      operand.kind = COperand::Kind::Integer;
      operand.integer = token.integer;
      ++at_;
      return true;
    }
    if (token.kind == CToken::Kind::Text) {
      operand.kind = token.text.empty() ? COperand::Kind::Null : COperand::Kind::Text;
      operand.text = token.text;
      ++at_;
      return true;
    }
    if (TakeSymbol("?")) {
      operand.kind = COperand::Kind::Parameter;
      operand.parameter = ++query_.parameterCount;
      return true;
    }
    if (TakeWord("NULL")) {
      operand.kind = COperand::Kind::Null;
      return true;
    }
    operand.kind = COperand::Kind::Column;
    return ParseColumn(operand.column);
  }

  bool IsIntegerColumn(const COperand& operand) const {
    return query_.tables[operand.column.table]->columns[operand.column.column].isInteger;
  }

  // A literal compared with a column must be of the column's type.
  bool TypesAgree(const CPredicate& predicate) const {
    const COperand* column = predicate.left.kind == COperand::Kind::Column ? &predicate.left : &predicate.right;
    const COperand* other = column == &predicate.left ? &predicate.right : &predicate.left;
    if (column->kind != COperand::Kind::Column) return true;
    if (other->kind == COperand::Kind::Integer) return IsIntegerColumn(*column);
    if (other->kind == COperand::Kind::Text) return !IsIntegerColumn(*column);
    return true;
  }

  static size_t LastTableOf(const COperand& operand) {
    return operand.kind == COperand::Kind::Column ? operand.column.table : 0;
  }

  // Deeper nesting than any real query is refused as bad syntax rather than exhausting the stack.
  static constexpr int MAX_NESTING = 1000;

  const CPackage& package_;
  std::vector<CToken> tokens_;
  CQuery& query_;
  size_t at_ = 0;
  int depth_ = 0;
};

using CRowSet = std::vector<const std::vector<CField>*>;  // one row per table of the query

CField ValueOf(const COperand& operand, const CRowSet& rows, const CRecord* parameters) {
  switch (operand.kind) {
    case COperand::Kind::Column:
      return (*rows[operand.column.table])[operand.column.column];
    case COperand::Kind::Integer:
      return CField::OfInteger(operand.integer);
    case COperand::Kind::Text:
      return CField::OfText(operand.text);
    case COperand::Kind::Parameter:
      return parameters == nullptr ? CField::Null() : parameters->Field(operand.parameter);
    case COperand::Kind::Null:
      break;
  }
  return CField::Null();
}

// -1, 0 or 1. Integers compare as numbers (a parameter given as text is read as a number when the
// other side is an integer), texts byte by byte.
int CompareFields(const CField& left, const CField& right, bool& comparable) {
  comparable = true;
  if (left.kind == CField::Kind::Integer || right.kind == CField::Kind::Integer) {
    const int a = left.AsInteger();
    const int b = right.AsInteger();
    if (a == MSI_NULL_INTEGER || b == MSI_NULL_INTEGER) {
      comparable = false;
      return 0;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  const int order = left.text.compare(right.text);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Null equals only null; every ordering with a null is false.
bool Holds(const CPredicate& predicate, const CRowSet& rows, const CRecord* parameters) {
  switch (predicate.kind) {
    case CPredicate::Kind::And:
      return Holds(*predicate.first, rows, parameters) && Holds(*predicate.second, rows, parameters);
    case CPredicate::Kind::Or:
      return Holds(*predicate.first, rows, parameters) || Holds(*predicate.second, rows, parameters);
    case CPredicate::Kind::IsNull:
      return ValueOf(predicate.left, rows, parameters).IsNull();
    case CPredicate::Kind::IsNotNull:
      return !ValueOf(predicate.left, rows, parameters).IsNull();
    case CPredicate::Kind::Compare:
      break;
  }
  const CField left = ValueOf(predicate.left, rows, parameters);
  const CField right = ValueOf(predicate.right, rows, parameters);
  if (left.IsNull() || right.IsNull()) {
    const bool bothNull = left.IsNull() && right.IsNull();
    if (predicate.op == "=") return bothNull;
    if (predicate.op == "<>") return !bothNull;
    return false;
  }
  bool comparable = true;
  const int order = CompareFields(left, right, comparable);
  if (!comparable) return predicate.op == "<>";
  if (predicate.op == "=") return order == 0;
  if (predicate.op == "<>") return order != 0;
  if (predicate.op == "<") return order < 0;
  if (predicate.op == ">") return order > 0;
  if (predicate.op == "<=") return order <= 0;
  return order >= 0;
}

// The conditions joined by AND at the top of the WHERE clause, each tested as soon as the rows of
// every table it reads are chosen, so that joins do not build the whole cross product.
void CollectConjuncts(const CPredicate* predicate, std::vector<const CPredicate*>& conjuncts) {
  if (predicate == nullptr) return;
  if (predicate->kind == CPredicate::Kind::And) {
    CollectConjuncts(predicate->first.get(), conjuncts);
    CollectConjuncts(predicate->second.get(), conjuncts);
    return;
  }
  conjuncts.push_back(predicate);
}

// An equality between a column of the table at this depth and a value already known there: a
// literal, a parameter or a column of an earlier table.
const CPredicate* FindLookup(const std::vector<const CPredicate*>& conjuncts, size_t depth, const COperand*& column,
                             const COperand*& value) {
  const auto isColumnAtDepth = [depth](const COperand& operand) {
    return operand.kind == COperand::Kind::Column && operand.column.table == depth;
  };
  for (const CPredicate* predicate : conjuncts) {
    if (predicate->kind != CPredicate::Kind::Compare || predicate->op != "=" || predicate->lastTable != depth) continue;
    if (isColumnAtDepth(predicate->left) && !isColumnAtDepth(predicate->right)) {
      column = &predicate->left;
      value = &predicate->right;
      return predicate;
    }
    if (isColumnAtDepth(predicate->right) && !isColumnAtDepth(predicate->left)) {
      column = &predicate->right;
      value = &predicate->left;
      return predicate;
    }
  }
  return nullptr;
}

// The rows of the table at this depth that can pass the WHERE clause: those an equality picks out
// of the column's index, or all of them.
std::vector<size_t> CandidateRows(const CQuery& query, const std::vector<const CPredicate*>& conjuncts, size_t depth,
                                  const CRowSet& current, const CRecord* parameters) {
  const CTable& table = *query.tables[depth];
  const COperand* column = nullptr;
  const COperand* value = nullptr;
  std::string key;
  if (FindLookup(conjuncts, depth, column, value) != nullptr &&
      KeyOfValue(ValueOf(*value, current, parameters), table.columns[column->column.column].isInteger, key))
    return table.RowsWithKey(column->column.column, key);
  std::vector<size_t> all(table.rows.size());
  for (size_t row = 0; row < all.size(); ++row) all[row] = row;
  return all;
}

bool LessByOrder(const CQuery& query, const CRowSet& a, const CRowSet& b) {
  for (const CColumnRef& column : query.orderBy) {
    const CField& x = (*a[column.table])[column.column];
    const CField& y = (*b[column.table])[column.column];
    if (x.IsNull() != y.IsNull()) return x.IsNull();
    bool comparable = true;
    const int order = CompareFields(x, y, comparable);
    if (order != 0) return order < 0;
  }
  return false;
}

}  // namespace

UINT ParseQuery(const CPackage& package, const std::string& text, CQuery& query) {
  std::vector<CToken> tokens;
  query = CQuery{};
  if (!Tokenize(text, tokens)) return ERROR_BAD_QUERY_SYNTAX;
  if (!CQueryParser(package, std::move(tokens), query).Parse()) return ERROR_BAD_QUERY_SYNTAX;
  return ERROR_SUCCESS;
}

std::vector<std::vector<CField>> RunQuery(const CQuery& query, const CRecord* parameters) {
  std::vector<const CPredicate*> conjuncts;
  CollectConjuncts(query.where.get(), conjuncts);
  std::vector<CRowSet> matches;
  CRowSet current(query.tables.size(), nullptr);
  std::function<void(size_t)> join = [&](size_t depth) {
    if (depth == query.tables.size()) {
      matches.push_back(current);
      return;
    }
    for (const size_t row : CandidateRows(query, conjuncts, depth, current, parameters)) {
      current[depth] = &query.tables[depth]->rows[row];
      const bool passes = std::all_of(conjuncts.begin(), conjuncts.end(), [&](const CPredicate* predicate) {
        return predicate->lastTable != depth || Holds(*predicate, current, parameters);
      });
      if (passes) join(depth + 1);
    }
  };
  join(0);
  if (!query.orderBy.empty()) {
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const CRowSet& a, const CRowSet& b) { return LessByOrder(query, a, b); });
  }
  std::vector<std::vector<CField>> result;
  std::set<std::vector<std::string>> seen;
  for (const CRowSet& match : matches) {
    std::vector<CField> row;
    std::vector<std::string> identity;
    for (const CColumnRef& column : query.selected) {
      row.push_back((*match[column.table])[column.column]);
      identity.push_back(std::to_string(static_cast<int>(row.back().kind)) + ":" + row.back().AsText());
    }
    if (query.distinct && !seen.insert(identity).second) continue;
    result.push_back(std::move(row));
  }
  return result;
}

}  // namespace sim
