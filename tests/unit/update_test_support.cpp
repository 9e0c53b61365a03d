#include "update_test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/process.hpp"
#include "base/random.hpp"
#include "velmora/build_settings.hpp"

namespace velmora::testing {

TempDir::TempDir() {
    path_ =
        std::filesystem::temp_directory_path() / ("velmora-update-test-" + randomAlnum(12).value());
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string elfProgramHeader(int machine) {
    std::string h(64, '\0');
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = 2;  // 64-bit
    h[5] = 1;  // little-endian
    h[6] = 1;
    h[16] = 3;  // a position-independent program
    h[18] = static_cast<char>(machine & 0xFF);
    h[19] = static_cast<char>(machine >> 8);
    return h;
}

namespace {
constexpr int kX86_64 = 62, kAarch64 = 183;
}  // namespace

int hostElfMachine() {
    return velmora::build::archName == "aarch64" ? kAarch64 : kX86_64;
}

int foreignElfMachine() {
    return velmora::build::archName == "aarch64" ? kX86_64 : kAarch64;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void runChecked(const std::vector<std::string>& argv) {
    auto status = runAndWait(argv);
    ASSERT_TRUE(status.has_value()) << argv[0] << ": " << status.error().message;
    ASSERT_EQ(*status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

std::string base64Encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // Built before the fork: the child of a threaded process may only exec.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        firstLine_ += c;
    ::close(fds[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

MinisignKeys makeMinisignKeys(const std::filesystem::path& folder, const std::string& name) {
    MinisignKeys keys{folder / (name + ".pub"), folder / (name + ".key")};
    runChecked({"minisign", "-G", "-W", "-p", keys.publicKey, "-s", keys.secretKey});
    return keys;
}

std::string minisignSign(const MinisignKeys& keys, const std::filesystem::path& file,
                         const std::string& trustedComment, bool legacy) {
    std::filesystem::path signature = file.string() + ".sig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", keys.secretKey,
                                     "-m",       file, "-x", signature};
    if (!trustedComment.empty()) {
        argv.push_back("-t");
        argv.push_back(trustedComment);
    }
    if (legacy)
        argv.push_back("-l");
    runChecked(argv);
    return base64Encode(readFile(signature));
}

}  // namespace velmora::testing
