/*
 * Rehearses an update with the updater's own functions and records what happened as a list of
 * steps with one verdict. runReleaseCheck passes the result of each stage to the next: settings,
 * manifest, offer, download, verified signature, unpacked program. Each stage writes through Run,
 * which shares the CheckReport and keeps the first failure as the deciding one. The order matters:
 * the package is unpacked only after its signature has been accepted, and the Installs verdict is
 * set only after unpacking and cleanup have both passed.
 */
#include "release_check/release_check.hpp"

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/startup_messages.hpp"
#include "config/app_config.hpp"
#include "update/debian_package.hpp"
#include "update/download.hpp"
#include "update/package_unpack.hpp"
#include "update/package_verification.hpp"
#include "update/rollout.hpp"
#include "update/shell_executable.hpp"
#include "update/update_check.hpp"
#include "update/update_context.hpp"
#include "update/updater_service.hpp"

namespace velmora::release_check {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The shell's own unpacking, with its caps and refusals; a Debian package's
// files are its data archive. Returns the folder holding the program.
Result<fs::path> unpackAsTheShell(std::span<const std::uint8_t> package, const fs::path& folder,
                                  const std::string& bundleType) {
    fs::path program = folder;
    if (bundleType == "deb") {
        auto parts = update::readDebianPackage(package);
        if (!parts)
            return std::unexpected(parts.error());
        package = parts->data;
        program /= update::kDebianProgramFolder;
    }
    auto unpacked = update::unpackPackage(package, folder, update::compiledUnpackLimits());
    if (!unpacked)
        return std::unexpected(unpacked.error());
    return program;
}

// Puts the prefix of an update failure before the message. shellFails and the executable check
// both use it, so their lines in the report have the same form.
std::string updateLine(const Error& error) {
    return "atualização: " + error.message;
}

// The separator goes before an item once the text has content, so {"a", "b"} gives "a, b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Rounds to two decimals: 1234 ms becomes "1.23 s".
std::string seconds(std::chrono::steady_clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(d).count());
    return text;
}

// A folder only this user can enter, removed with its contents at the end.
class PrivateFolder {
  public:
    static Result<PrivateFolder> create(const fs::path& root) {
        // mkdtemp replaces the six X characters inside this string, so it needs a writable buffer,
        // and afterwards the string holds the real folder name. The folder is created with mode
        // 0700.
        std::string pattern = (root / "velmora-release-check-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail(root.string() + ": " + std::strerror(errno));
        return PrivateFolder(pattern);
    }
    // Emptying the source hands over the duty to delete. create() moves a temporary into its
    // Result, and if that temporary kept its path, its destructor would delete the folder before
    // the caller could use it.
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    // Covers exits that did not call remove(). A destructor has no way to report an error, so
    // callers that need the outcome call remove() themselves first.
    ~PrivateFolder() { (void)remove(); }

    const fs::path& path() const { return path_; }
    // An empty path means there is nothing left to delete, so a second call succeeds at once.
    // After a failure the path is kept, and the destructor tries once more.
    Status remove() {
        if (path_.empty())
            return {};
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec)
            return fail(path_.string() + ": " + ec.message());
        path_.clear();
        return {};
    }

  private:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

struct Tally {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Counts what lies below the folder, without the folder itself. Directories and links add an entry
// but no bytes: a subfolder holding one 10-byte file gives 2 entries and 10 bytes.
Result<Tally> tally(const fs::path& folder) {
    Tally t;
    std::error_code ec;
    // The error code is tested before each round because a failed open or increment also yields
    // the end iterator, which would look like a finished walk.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++t.entries;
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            t.bytes += it->file_size(ec);
        if (ec)
            break;
    }
    // A partial count is dropped, never returned: after an error the sums may lack files or
    // include the error value of file_size.
    if (ec)
        return fail(folder.string() + ": " + ec.message());
    return t;
}

// Writes steps and the outcome into a report it does not own, so the report must outlive it. A
// report starts as Refused, so a path that sets no verdict cannot pass for success.
class Run {
  public:
    explicit Run(CheckReport& report) : report_(report) {}

    void pass(std::string name, std::string detail, json facts = json::object()) {
        report_.steps.push_back({std::move(name), true, std::move(detail), std::move(facts)});
    }
    // A failed step; the first one decides the verdict and the shell's line.
    void refuse(std::string name, std::string detail, std::optional<std::string> shellLine,
                std::string summary, json facts = json::object()) {
        report_.steps.push_back({std::move(name), false, std::move(detail), std::move(facts)});
        // Later failures are still listed as steps but change nothing else. If unpacking fails and
        // cleanup then fails too, the verdict text and the shell's line remain those of the
        // unpacking.
        if (failed_)
            return;
        failed_ = true;
        report_.verdict = Verdict::Refused;
        report_.shellLine = std::move(shellLine);
        report_.summary = std::move(summary);
    }
    bool failed() const { return failed_; }
    // For failures the shell itself would meet. Failures of the check's own work call refuse with
    // no shell line instead, since a shell would not print them.
    void shellFails(std::string name, const Error& error) {
        refuse(std::move(name), error.message, updateLine(error),
               "a shell would not install this release");
    }
    // The step counts as ok and failed() stays false, so the caller has to return by itself after
    // this call; going on could overwrite the NoUpdate verdict.
    void nothingToInstall(std::string name, std::string detail, std::string summary) {
        report_.steps.push_back({std::move(name), true, std::move(detail), json::object()});
        report_.verdict = Verdict::NoUpdate;
        report_.summary = std::move(summary);
    }

  private:
    CheckReport& report_;
    bool failed_ = false;
};

// Adds an "unpack" step and, once the folder exists, a "cleanup" step. It returns nothing: the
// caller learns the outcome from run.failed().
void unpackAndInspect(Run& run, const ShellUnderCheck& shell,
                      std::span<const std::uint8_t> package) {
    auto folder = PrivateFolder::create(shell.tempRoot);
    if (!folder) {
        run.refuse("unpack", "no private folder: " + folder.error().message, std::nullopt,
                   "the check could not unpack the package");
        return;
    }
    // The lambda lets each early return leave the inspection without skipping the cleanup below,
    // so a refused package is removed from disk as well.
    [&] {
        auto program = unpackAsTheShell(package, folder->path(), shell.bundleType);
        if (!program)
            return run.shellFails("unpack", program.error());
        // Counts from the private folder and not from the program folder, so for a Debian package
        // the files outside the program folder are included.
        auto counted = tally(folder->path());
        if (!counted) {
            return run.refuse("unpack", counted.error().message, std::nullopt,
                              "the check could not read the unpacked package");
        }
        json facts = {{"entries", counted->entries}, {"bytes", counted->bytes}};
        std::string sizes = std::to_string(counted->entries) +
                            (counted->entries == 1 ? " entry, " : " entries, ") +
                            std::to_string(counted->bytes) + " bytes";
        auto executable = update::checkShellExecutable(*program, shell.arch);
        if (!executable) {
            // JSON null marks a program that did not pass, while the entry and byte counts are
            // still reported.
            facts["executable"] = nullptr;
            // The shell refuses it before the swap, as its start-up check.
            return run.refuse(
                "unpack", sizes + "; " + executable.error().message,
                updateLine(Error("refusing the package: " + executable.error().message)),
                "a shell would refuse this release: its program cannot start there",
                std::move(facts));
        }
        facts["executable"] = *executable;
        run.pass("unpack", sizes + "; " + update::kShellExecutable + ": " + *executable,
                 std::move(facts));
    }();
    // Copied beforehand because a successful remove() clears the path, and the cleanup step still
    // has to name the folder.
    std::string where = folder->path().string();
    // A copy left behind turns even a good release into Refused, because run.failed() is then true
    // when the caller asks.
    if (auto removed = folder->remove(); !removed) {
        run.refuse("cleanup", removed.error().message, std::nullopt,
                   "the check could not remove its unpacked copy");
        return;
    }
    run.pass("cleanup", "removed " + where);
}

// Which share of the shells the release reaches now, and when the last.
void reportRollout(Run& run, const update::Rollout& rollout, const std::string& version) {
    // Read once, so the share and the comparison with the start refer to the same instant.
    const auto now = std::chrono::system_clock::now();
    const double share = update::rolloutShare(rollout, now);
    const auto start = update::toTimePoint(rollout.start);
    const std::string end = update::utcText(update::rolloutEnd(rollout));
    char percent[16];
    // The share is a fraction, so 0.25 is printed as "25.0%". The JSON facts keep the unrounded
    // number.
    std::snprintf(percent, sizeof percent, "%.1f%%", share * 100.0);
    std::string detail;
    // A complete rollout is tested first, then one that has not begun. What remains, including the
    // exact moment of the start, is reported as a percentage.
    if (share >= 1.0) {
        detail = "every shell sees " + version + " now; the last did from " + end;
    } else if (now < start) {
        detail = "no shell sees " + version + " yet: it starts at " + update::utcText(start) +
                 "; the last will from " + end;
    } else {
        detail =
            std::string(percent) + " of shells see " + version + " now; the last will from " + end;
    }
    run.pass("rollout", detail,
             {{"share", share}, {"start", update::utcText(start)}, {"end", end}});
}

}  // namespace

CheckReport runReleaseCheck(const ShellUnderCheck& shell) {
    CheckReport report;
    Run run(report);

    // Registration: the shell refuses to start on settings it cannot use.
    auto settings = update::loadUpdateSettings(ServiceSettings({{"updater", shell.updater}}));
    if (!settings) {
        // The shell's line comes from the start-up message and not from updateLine, because this
        // failure happens before any update is tried.
        run.refuse("settings", settings.error().message,
                   app::buildFailedMessage(settings.error().message),
                   "a shell with these settings would not start");
        return report;
    }
    run.pass("settings",
             "endpoints " + joined(settings->endpoints) +
                 (settings->dangerousInsecureTransportProtocol ? "; plain http allowed"
                                                               : "; https only") +
                 "; requireSignedVersion " + (settings->requireSignedVersion ? "on" : "off"),
             {{"endpoints", settings->endpoints},
              {"insecureTransport", settings->dangerousInsecureTransportProtocol},
              {"requireSignedVersion", settings->requireSignedVersion}});

    update::RunningApp running{shell.version, shell.os, shell.arch, shell.bundleType,
                               shell.tempRoot / "velmora-ft" / update::kShellExecutable};
    auto context = update::prepareCheck(*settings, running);
    // Shares the step name "manifest" with the fetch below. One of the two failing ends the run,
    // so the name appears once in the report.
    if (!context) {
        run.shellFails("manifest", context.error());
        return report;
    }
    auto fetched = update::fetchManifest(*settings, *context);
    if (!fetched) {
        run.shellFails("manifest", fetched.error());
        return report;
    }
    // A fetch can succeed without a manifest. That is the server's answer that there is no update,
    // so it ends as NoUpdate and not as a failure.
    if (!fetched->manifest) {
        run.nothingToInstall("manifest", fetched->endpoint + " answered 204 No Content",
                             "no update: a shell " + shell.version + " says nothing");
        return report;
    }
    const update::ReleaseManifest& manifest = *fetched->manifest;
    const std::string announced = update::toString(manifest.version);
    std::string form = "dynamic form";
    // The platform keys are listed for the reader; which entry fits this shell is settled by
    // offerFor below.
    if (manifest.platforms) {
        std::vector<std::string> keys;
        for (const auto& [key, entry] : *manifest.platforms)
            keys.push_back(key);
        form = "platforms " + joined(keys);
    }
    run.pass("manifest", fetched->endpoint + ": version " + announced + ", " + form,
             {{"endpoint", fetched->endpoint}, {"version", announced}});

    auto offer = update::offerFor(*settings, *context, *fetched->manifest);
    // Two layers are checked in turn: an error means the shell would fail on this manifest, while
    // an empty optional means it has nothing to install.
    if (!offer) {
        run.shellFails("offer", offer.error());
        return report;
    }
    if (!*offer) {
        run.nothingToInstall(
            "offer",
            "no update: " + announced +
                (settings->allowDowngrades ? " is the running version " : " is not newer than ") +
                shell.version,
            "no update: a shell " + shell.version + " keeps its version and says nothing");
        return report;
    }
    const update::UpdateOffer& o = **offer;
    run.pass(
        "offer",
        o.version + " over " + o.currentVersion + " for " + o.platformKey + ": " + o.downloadUrl,
        {{"version", o.version},
         {"current", o.currentVersion},
         {"platformKey", o.platformKey},
         {"url", o.downloadUrl}});

    if (o.rollout)
        reportRollout(run, *o.rollout, o.version);

    // The steady clock keeps the duration right even if the system time is changed during the
    // download. It is stopped before the result is examined, so only the download is timed.
    auto started = std::chrono::steady_clock::now();
    auto package = update::download(o);
    auto took = std::chrono::steady_clock::now() - started;
    if (!package) {
        run.shellFails("download", package.error());
        return report;
    }
    run.pass(
        "download", std::to_string(package->size()) + " bytes in " + seconds(took),
        {{"bytes", package->size()}, {"seconds", std::chrono::duration<double>(took).count()}});

    // Must stay ahead of unpackAndInspect, so that bytes the configured key did not sign are never
    // written out as files.
    auto verified = update::verifyOfferedPackage(*package, o, settings->pubkey);
    if (!verified) {
        run.shellFails("signature", verified.error());
        return report;
    }
    const std::string keyId = update::keyIdText(verified->keyId);
    run.pass("signature",
             "key id " + keyId +
                 (verified->signedVersion
                      ? ", signed for version " + *verified->signedVersion
                      : ", binds no version (accepted: requireSignedVersion is off)"),
             {{"keyId", keyId},
              {"signedVersion",
               verified->signedVersion ? json(*verified->signedVersion) : json(nullptr)}});

    unpackAndInspect(run, shell, *package);
    // True after a failed unpack or a failed cleanup. refuse has already filled in the verdict and
    // summary, so the report goes back as it is.
    if (run.failed())
        return report;
    report.verdict = Verdict::Installs;
    report.summary = "a shell " + shell.version + " on " + shell.os + "-" + shell.arch +
                     " would install " + o.version;
    return report;
}

}  // namespace velmora::release_check
