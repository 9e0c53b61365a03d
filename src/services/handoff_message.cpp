#include "services/handoff_message.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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

bool isUsableActivationToken(std::string_view token) {
    if (token.empty() || token.size() > 1024)
        return false;
    for (char c : token) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

std::string launchActivationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && isUsableActivationToken(value))
            return value;
    }
    return {};
}

std::string encodeHandoff(std::string_view workingFolder, const std::vector<std::string>& args,
                          std::string_view activationToken) {
    std::string message = toUtf8Lossy(workingFolder);
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            message.push_back('\0');
        message += toUtf8Lossy(args[i]);
    }
    // The receiver takes a final argument that starts with the mark for the
    // token. A real last argument that happens to start so gets a token
    // argument after it, an empty one when there is no token, which the
    // receiver takes out and drops, so the argument itself comes through.
    bool tokenUsable = isUsableActivationToken(activationToken);
    if (tokenUsable || (!args.empty() && args.back().starts_with(kActivationTokenMark))) {
        message.push_back('\0');
        message += kActivationTokenMark;
        if (tokenUsable)
            message += activationToken;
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
    // Never the only element: a message always holds the program path first.
    if (handoff.args.size() > 1 && handoff.args.back().starts_with(kActivationTokenMark)) {
        std::string token = handoff.args.back().substr(kActivationTokenMark.size());
        handoff.args.pop_back();
        if (isUsableActivationToken(token))
            handoff.activationToken = std::move(token);
    }
    return handoff;
}

std::string encodeThisLaunch() {
    return encodeHandoff(currentFolder(), commandLine(), launchActivationToken());
}

}  // namespace velmora::services
