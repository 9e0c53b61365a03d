#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

// All the update code reads of a program: a 64-bit little-endian ELF header
// of a position-independent program for the ELF machine `machine`.
std::string elfProgramHeader(int machine);

// The ELF machine of this build's architecture, and of the other one the
// shell is built for.
int hostElfMachine();
int foreignElfMachine();

// Runs a program (no shell) and fails the current test unless it exits with 0.
void runChecked(const std::vector<std::string>& argv);

std::string base64Encode(std::string_view bytes);

// A child process whose first stdout line is read back; killed and reaped by
// the destructor.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    const std::string& firstLine() const { return firstLine_; }

  private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKeys {
    std::filesystem::path publicKey;
    std::filesystem::path secretKey;
    std::string publicKeyBase64() const { return base64Encode(readFile(publicKey)); }
};
MinisignKeys makeMinisignKeys(const std::filesystem::path& folder, const std::string& name);

// Signs `file` with the minisign tool and returns the Base64 of the signature
// file, as a release JSON carries it. An empty comment keeps the tool's own.
std::string minisignSign(const MinisignKeys& keys, const std::filesystem::path& file,
                         const std::string& trustedComment = "", bool legacy = false);

}  // namespace velmora::testing
