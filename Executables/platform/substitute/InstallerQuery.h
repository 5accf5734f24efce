// The SQL subset that custom actions use on the package database: SELECT [DISTINCT] columns FROM
// tables [WHERE ...] [ORDER BY ...], with ? parameters bound when the view is executed.
#pragma once

#include "InstallerPackage.h"
#include "PlatformMsi.h"

#include <memory>
#include <string>
#include <vector>

namespace sim {

struct CColumnRef {
  size_t table = 0;   // index into the query's tables
  size_t column = 0;  // index into that table's columns
};

struct COperand {
  enum class Kind { Column, Integer, Text, Parameter, Null };
  Kind kind = Kind::Null;
  CColumnRef column;
  int integer = 0;
  std::string text;
  unsigned parameter = 0;  // 1-based
};

struct CPredicate {
  enum class Kind { And, Or, Compare, IsNull, IsNotNull };
  Kind kind = Kind::Compare;
  std::string op;  // for Compare: = <> < > <= >=
  COperand left, right;
  std::unique_ptr<CPredicate> first, second;  // for And / Or
  size_t lastTable = 0;                       // the highest table index the predicate reads
};

struct CQuery {
  std::vector<const CTable*> tables;
  std::vector<CColumnRef> selected;
  std::unique_ptr<CPredicate> where;
  std::vector<CColumnRef> orderBy;
  bool distinct = false;
  unsigned parameterCount = 0;
};

// ERROR_SUCCESS, or ERROR_BAD_QUERY_SYNTAX for a query that does not parse or names a table or
// column the package lacks, as msi.dll answers.
UINT ParseQuery(const CPackage& package, const std::string& text, CQuery& query);

// The rows the query selects with the parameters of the record (nullptr: all null).
std::vector<std::vector<CField>> RunQuery(const CQuery& query, const CRecord* parameters);

}  // namespace sim
