#include "services/handoff_message.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace velmora::services {
namespace {

std::string currentFolder() {
    std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
    return folder ? std::string(folder.get()) : std::string();
}

// argv as the kernel keeps it, so the service needs no plumbing from main().
std::vector<std::string> commandLine() {
    std::vector<std::string> args;
    UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return args;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return args;
}

}  // namespace

std::string encodeHandoff(std::string_view workingFolder, const std::vector<std::string>& args) {
    std::string message = toUtf8Lossy(workingFolder);
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message += toUtf8Lossy(args[i]);
    }
    return message;
}

std::optional<Handoff> decodeHandoff(std::string_view bytes) {
    if (!isValidUtf8(bytes))
        return std::nullopt;
    Handoff handoff;
    std::string_view argText;
    if (auto separator = bytes.find(std::string_view("\0\0", 2)); separator != bytes.npos) {
        handoff.workingFolder = std::string(bytes.substr(0, separator));
        argText = bytes.substr(separator + 2);
    }
    for (;;) {
        auto zero = argText.find('\0');
        handoff.args.emplace_back(argText.substr(0, zero));
        if (zero == argText.npos)
            break;
        argText.remove_prefix(zero + 1);
    }
    return handoff;
}

std::string encodeThisLaunch() {
    return encodeHandoff(currentFolder(), commandLine());
}

}  // namespace velmora::services
