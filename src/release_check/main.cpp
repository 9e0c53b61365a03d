// velmora-release-check: what a shell of this build would do with the
// release an endpoint publishes. Called by `tools/velmora-release check`.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "release_check/key_file.hpp"
#include "release_check/release_check.hpp"
#include "release_check/report_output.hpp"
#include "update/semver.hpp"

namespace {

using namespace velmora;
using namespace velmora::release_check;

constexpr const char* kUsage =
    "usage: velmora-release-check [--endpoint URL] [--pubkey FILE [--insecure-transport]]\n"
    "                             [--current VERSION] [--target KEY] [--json]\n"
    "Without --pubkey the shell judged is this build's own: its key, endpoint, version and\n"
    "transport rule. With --pubkey it is a product shell carrying that key: --endpoint is\n"
    "required, the version defaults to 0.0.0 and only https is allowed unless\n"
    "--insecure-transport is given.\n";

// The usage text goes to standard error too, so standard output stays free for the report. The 2
// returned here differs from the 0, 1 and 3 that exitCodeOf can give.
int usageError(const std::string& message) {
    std::fprintf(stderr, "velmora-release check: %s\n%s", message.c_str(), kUsage);
    return 2;
}

struct Options {
    std::optional<std::string> endpoint, pubkeyFile, current, target;
    bool insecureTransport = false;
    bool json = false;
};

// Returns the text of the first problem found, or nullopt when the arguments can be used. On a
// problem, the options read so far stay in `o`, and main then leaves without using them.
std::optional<std::string> parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "--insecure-transport") {
            o.insecureTransport = true;
            continue;
        }
        // The slot points at the field the value belongs in, so the checks below serve the four
        // options that take a value.
        std::optional<std::string>* slot = arg == "--endpoint"  ? &o.endpoint
                                           : arg == "--pubkey"  ? &o.pubkeyFile
                                           : arg == "--current" ? &o.current
                                           : arg == "--target"  ? &o.target
                                                                : nullptr;
        if (!slot)
            return "unknown argument " + std::string(arg);
        if (i + 1 >= argc)
            return std::string(arg) + " needs a value";
        // Tested before the store, so a repeated option is refused instead of replacing the first
        // value. The following word is taken as it stands: `--endpoint --json` makes "--json" the
        // endpoint.
        if (*slot)
            return std::string(arg) + " given twice";
        *slot = argv[++i];
    }
    // Rules between options wait until the loop is over, because the options may come in any
    // order.
    if (o.pubkeyFile && !o.endpoint)
        return "--pubkey needs --endpoint";
    if (o.insecureTransport && !o.pubkeyFile)
        return "--insecure-transport goes with --pubkey: a build carries its own transport rule";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto bad = parseOptions(argc, argv, o))
        return usageError(*bad);

    // The values this build's shell carries, the starting point either way.
    auto config = buildAppConfig();
    if (!config) {
        std::fprintf(stderr, "velmora-release check: %s\n", config.error().message.c_str());
        return 1;
    }
    ShellUnderCheck shell;
    shell.updater = (*config)->services.lookup("updater");
    shell.version = (*config)->package.versionText;
    shell.os = (*config)->platform.osName;
    shell.arch = (*config)->platform.archName;

    if (o.pubkeyFile) {
        auto key = pubkeySettingFromFile(*o.pubkeyFile);
        if (!key)
            return usageError(key.error().message);
        // This assignment comes before the two erase calls for a reason: on a null settings entry
        // it creates the object, while erase by key throws on a JSON value that is not an object.
        shell.updater["pubkey"] = *key;
        shell.version = "0.0.0";
        // Both spellings go, so this build's own transport rule cannot carry over to the product
        // shell being judged.
        shell.updater.erase("dangerousInsecureTransportProtocol");
        shell.updater.erase("dangerous-insecure-transport-protocol");
        if (o.insecureTransport)
            shell.updater["dangerousInsecureTransportProtocol"] = true;
    }
    if (o.endpoint)
        shell.updater["endpoints"] = nlohmann::json::array({*o.endpoint});
    if (o.current) {
        // Parsing serves as a check here; the shell keeps the text exactly as it was typed.
        if (auto v = update::parseVersion(*o.current); !v)
            return usageError("--current " + *o.current + ": " + v.error().message);
        shell.version = *o.current;
    }
    if (o.target) {
        // A platform key: "{os}-{arch}", optionally with a bundle type: "-app"
        // (this shell's), or "-deb" for a shell installed from the Debian
        // package.
        std::string key = *o.target;
        // The bundle type is cut off before the dashes are counted. "linux-x86_64-deb" has 16
        // characters and shrinks to 16 - 3 - 1 = 12, "linux-x86_64", with bundleType "deb".
        // Without a suffix the default "app" stays.
        for (const char* type : {"app", "deb"}) {
            if (key.ends_with(std::string("-") + type)) {
                key.resize(key.size() - std::strlen(type) - 1);
                shell.bundleType = type;
                break;
            }
        }
        // Exactly one dash with text on both sides is accepted: "linux-x86_64" splits at index 5
        // into "linux" and "x86_64", while "linux", "-x86_64" and "a-b-c" are refused.
        auto dash = key.find('-');
        if (dash == std::string::npos || dash == 0 || dash + 1 == key.size() ||
            key.find('-', dash + 1) != std::string::npos) {
            return usageError("--target " + *o.target +
                              ": not a platform key such as linux-x86_64");
        }
        shell.os = key.substr(0, dash);
        shell.arch = key.substr(dash + 1);
    }
    std::error_code ec;
    shell.tempRoot = std::filesystem::temp_directory_path(ec);
    if (ec)
        return usageError("no temporary folder: " + ec.message());

    CheckReport report = runReleaseCheck(shell);
    std::string out = o.json ? reportJson(report).dump(2) + "\n" : reportText(report);
    // Output is buffered, so a full disk or closed pipe may show up only at the flush. Either
    // failure returns 1, whatever the verdict was, because the caller did not get the whole
    // report.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::perror("velmora-release check: standard output");
        return 1;
    }
    return exitCodeOf(report);
}
