#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velmora::testing {

// A fresh folder under /tmp, short enough for socket paths, removed at the end.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/velmora-test-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace velmora::testing
