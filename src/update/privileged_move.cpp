/*
 * Builds the commands that put a new version in place with elevated rights, and runs one of them.
 * For pkexec, sealedPackageFile turns the package bytes into a descriptor,
 * privilegedInstallCommand builds the arguments, and PkexecRunner::run takes both and waits for
 * the exit status. For macOS, the whole step becomes one line of AppleScript, quoted in layers:
 * first each path for the shell, then the finished shell command for AppleScript.
 */
#include "update/privileged_move.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/process.hpp"

namespace velmora::update {

// Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. An empty
// text gives '', which the shell still counts as an argument.
std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// The argument order differs from the parameter order: program, command, version, signature.
std::vector<std::string> privilegedInstallCommand(std::string_view swapProgram,
                                                  std::string_view version,
                                                  std::string_view signature,
                                                  std::string_view command) {
    return {std::string(swapProgram), std::string(command), std::string(version),
            std::string(signature)};
}

Result<UniqueFd> sealedPackageFile(std::span<const std::uint8_t> package) {
    auto error = [](const char* what) {
        return fail(std::string("could not hand the package over: ") + what + ": " +
                    std::strerror(errno));
    };
    UniqueFd fd(::memfd_create("velmora-update-package", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return error("memfd_create");
    // A write may take fewer bytes than asked, so each round goes on from `done`. An empty package
    // skips the loop and gives an empty sealed file.
    for (std::size_t done = 0; done < package.size();) {
        ssize_t n = ::write(fd.get(), package.data() + done, package.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return error("write");
        done += static_cast<std::size_t>(n);
    }
    // Sealing has to follow the writes, since F_SEAL_WRITE refuses later ones; F_SEAL_SEAL fixes
    // the set of seals itself.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
        0)
        return error("seal");
    // The writes left the offset at the end, where a reader would meet end of file at once.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        return error("lseek");
    return fd;
}

namespace {

std::string moveCommand(std::string_view swapInvocation, std::string_view staging,
                        std::string_view bundle, std::string_view backup) {
    std::string n = shellQuote(staging), a = shellQuote(bundle), b = shellQuote(backup);
    // On "swapped", staging holds the old bundle and is deleted. On "failed", the bundle moves to
    // backup and staging takes its place; if that second move fails, the backup is moved back and
    // the status is 1. Other output, or none, exits with 1 before anything is moved.
    return "case \"$(" + std::string(swapInvocation) + " " + n + " " + a +
           " 2>/dev/null)\" in swapped) rm -rf " + n + ";; failed) mv -f " + a + " " + b +
           " && { mv -f " + n + " " + a + " || { mv -f " + b + " " + a +
           "; exit 1; }; } && rm -rf " + b + ";; *) exit 1;; esac";
}

}  // namespace

std::string appleScriptSwapScript() {
    // The two words returned here are the ones moveCommand's `case` matches, so they must change
    // together.
    return "function run(argv) {\n"
           "  ObjC.import(\"stdio\");\n"
           "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
           "}";
}

std::string appleScriptPrivilegedSource(std::string_view staging, std::string_view bundle,
                                        std::string_view backup) {
    std::string command =
        moveCommand("/usr/bin/osascript -l JavaScript -e " + shellQuote(appleScriptSwapScript()),
                    staging, bundle, backup);
    std::string literal = "\"";
    for (char c : command) {
        if (c == '\\' || c == '"')
            literal += '\\';
        literal += c;
    }
    literal += "\"";
    return "do shell script " + literal + " with administrator privileges";
}

Status PkexecRunner::run(const std::vector<std::string>& argv, int input) {
    std::vector<std::string> command{"pkexec"};
    command.insert(command.end(), argv.begin(), argv.end());
    auto status = runAndWait(command, input);
    if (!status)
        return std::unexpected(status.error());
    if (*status != 0)
        return fail("the privileged command exited with status " + std::to_string(*status));
    return {};
}

}  // namespace velmora::update
