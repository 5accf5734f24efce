/*
 * Creates a uniquely named folder under the system temporary folder for one test, and on
 * destruction gives owner permissions back to the directories it can reach so remove_all can
 * delete the tree.
 */
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

CScratchFolder::CScratchFolder(const std::string& name) {
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the real path; a failure fails the
  // test but construction continues.
  std::string pattern = (fs::temp_directory_path() / ("mox-" + name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a scratch folder " << pattern;
  root_ = pattern;
}

CScratchFolder::~CScratchFolder() {
  std::error_code ignored;
  // Folders made read-only by a test must be writable again before they can be emptied.
  for (auto entry = fs::recursive_directory_iterator(root_, ignored); entry != fs::recursive_directory_iterator();
       entry.increment(ignored)) {
    // Symlinked directories are skipped so their targets' permissions stay untouched.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}
