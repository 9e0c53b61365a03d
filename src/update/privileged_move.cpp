#include "update/privileged_move.hpp"

#include <filesystem>

#include "base/process.hpp"

namespace velmora::update {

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

namespace {

// `flushMoves` runs after the fall-back's renames, before the old version
// is deleted (empty where the system has no such step).
std::string moveCommand(std::string_view swapInvocation, std::string_view staging,
                        std::string_view bundle, std::string_view backup,
                        std::string_view flushMoves = {}) {
    std::string n = shellQuote(staging), a = shellQuote(bundle), b = shellQuote(backup);
    return "case \"$(" + std::string(swapInvocation) + " " + n + " " + a +
           " 2>/dev/null)\" in swapped) rm -rf " + n + ";; failed) mv -f " + a + " " + b +
           " && { mv -f " + n + " " + a + " || { mv -f " + b + " " + a + "; exit 1; }; } && " +
           std::string(flushMoves) + (flushMoves.empty() ? "" : " && ") + "rm -rf " + b +
           ";; *) exit 1;; esac";
}

}  // namespace

std::string privilegedMoveCommand(std::string_view swapProgram, std::string_view staging,
                                  std::string_view bundle, std::string_view backup) {
    // The helper flushes the exchange itself; after plain renames the
    // install's parent folder must reach the disk before the old version goes.
    std::string parent = std::filesystem::path(bundle).parent_path().string();
    return moveCommand(shellQuote(swapProgram), staging, bundle, backup,
                       "sync " + shellQuote(parent.empty() ? "." : parent));
}

std::string appleScriptSwapScript() {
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

Status PkexecRunner::run(const std::string& shellCommand) {
    auto status = runAndWait({"pkexec", "/bin/sh", "-c", shellCommand});
    if (!status)
        return std::unexpected(status.error());
    if (*status != 0)
        return fail("the privileged command exited with status " + std::to_string(*status));
    return {};
}

}  // namespace velmora::update
