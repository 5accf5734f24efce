// The handle table of the simulated installer. Handles are never reused, so a closed handle stays
// invalid for the rest of the process and a stale one is caught.
#pragma once

#include "InstallerQuery.h"
#include "InstallerRecord.h"
#include "InstallerSession.h"

#include <map>
#include <memory>
#include <variant>

namespace sim {

struct CDatabase {
  std::shared_ptr<const CPackage> package;
};

struct CView {
  std::shared_ptr<const CPackage> package;  // keeps the tables alive after the database closes
  CQuery query;
  bool executed = false;
  std::vector<std::vector<CField>> rows;
  size_t next = 0;
};

using CHandleObject = std::variant<std::unique_ptr<CSession>, std::unique_ptr<CDatabase>, std::unique_ptr<CView>,
                                   std::unique_ptr<CRecord>>;

class CHandleTable {
 public:
  MSIHANDLE Add(CHandleObject object);
  template <typename T>
  T* Find(MSIHANDLE handle) {
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return nullptr;
    auto* held = std::get_if<std::unique_ptr<T>>(&found->second);
    return held == nullptr ? nullptr : held->get();
  }
  bool Close(MSIHANDLE handle);
  size_t CountLiveNonSessions() const;

 private:
  std::map<MSIHANDLE, CHandleObject> objects_;
  MSIHANDLE next_ = 0x1000;
};

// Whether the fetch of the row-th row (from 1) of the query is to fail (sim::ScriptFetchFailure).
bool IsScriptedFetchFailure(const CQuery& query, size_t row);

// The process-wide table, as msi.dll keeps one per process.
CHandleTable& Handles();

}  // namespace sim
