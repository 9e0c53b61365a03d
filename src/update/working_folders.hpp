#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace velmora::update {

inline constexpr std::string_view kBackupPrefix = "shell_current_app";
inline constexpr std::string_view kStagingPrefix = "shell_updated_app";

// True only for the names the installer gives its working folders: one of
// the two prefixes followed by exactly six ASCII letters or digits.
bool isWorkingFolderName(std::string_view name);

// Held for a whole installation, so no run removes the working folders of
// another that is still going.
class UpdateLock {
  public:
    // Fails at once, naming the lock, when another installation holds it.
    static Result<UpdateLock> take(const std::filesystem::path& file);

  private:
    explicit UpdateLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The lock file: in the user's runtime folder, or the cache folder when the
// session has none.
std::filesystem::path updateLockPath();

// Removes what interrupted runs left in `folders`: only directories (never a
// link to one) with a working folder's name that belong to `owner`. Call it
// with the update lock held. What cannot be removed is left alone.
void removeLeftovers(const std::vector<std::filesystem::path>& folders, uid_t owner);

// The helper run with administrator rights must be a file only `owner` (root
// in a real install) could have written: a regular file of that owner, not
// writable by group or others, in folders that nobody else can change.
Status checkPrivilegedHelper(const std::filesystem::path& helper, uid_t owner);

}  // namespace velmora::update
