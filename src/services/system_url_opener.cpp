/*
 * Turns a URL into a two-element argument list, program then URL, and runs it as a child process.
 * One class can wait for the exit status and report it; the other starts the default handler,
 * gives it limited time, and queues the children still running, oldest first.
 */
#include "services/system_url_opener.hpp"

#include "base/process.hpp"

namespace velmora::services {

Result<std::vector<std::string>> SystemUrlOpener::command(
    const std::string& url, const std::optional<std::string>& application) const {
    if (!application)
        return std::vector<std::string>{program_, url};
    // An application started with the URL would read a leading "-" as an
    // option of its own, and it has no "--" convention we can rely on.
    if (url.starts_with("-"))
        return fail("refusing to open a URL that begins with \"-\"");
    return std::vector<std::string>{*application, url};
}

Result<ChildProcess> SystemUrlOpener::start(const std::string& url) const {
    auto argv = command(url, std::nullopt);
    if (!argv)
        return std::unexpected(argv.error());
    return startChild(*argv);
}

Status SystemUrlOpener::open(const std::string& url,
                             const std::optional<std::string>& application) const {
    auto command = this->command(url, application);
    if (!command)
        return std::unexpected(command.error());
    const auto& argv = *command;
    auto status = runAndWait(argv);
    if (!status)
        return std::unexpected(status.error());
    // Running but failing is an error too: "xdg-open" ending with 3 gives "xdg-open exited with
    // status 3".
    if (*status != 0) {
        return fail(argv[0] + " exited with status " + std::to_string(*status));
    }
    return {};
}

void PatientUrlOpener::open(const std::string& url) {
    // A zero wait only polls. Children that ended since the last call are dropped first, so they
    // do not count towards the limit.
    std::erase_if(kept_, [](ChildProcess& child) {
        return child.waitFor(std::chrono::milliseconds(0)).has_value();
    });
    while (kept_.size() >= maxKept_) {
        // The hour bounds one wait, not the total: the loop goes on until the oldest child has
        // ended.
        if (kept_.front().waitFor(std::chrono::hours(1)))
            kept_.pop_front();
    }
    auto child = opener_.start(url);
    if (!child)
        return;
    // Only a child that outlasts the patience is kept; one that ends in time is finished with,
    // whatever its status.
    if (!child->waitFor(patience_))
        kept_.push_back(std::move(*child));
}

}  // namespace velmora::services
