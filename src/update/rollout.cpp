#include "update/rollout.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/random.hpp"
#include "base/read_up_to.hpp"
#include "base/unique_fd.hpp"
#include "update/json_errors.hpp"

namespace velmora::update {
namespace {

using Clock = std::chrono::system_clock;

// "0." and seventeen digits, a line feed: a draw file is never longer.
constexpr std::size_t kMaxDrawFileBytes = 64;

constexpr int kFirstRolloutYear = 2000;
constexpr int kLastRolloutYear = 2200;

std::chrono::duration<double> length(const Rollout& rollout) {
    return std::chrono::duration<double>(rollout.hours * 3600.0);
}

// The stored draw, or nothing when the file is missing or not one.
std::optional<double> readDraw(const std::filesystem::path& file) {
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char text[kMaxDrawFileBytes + 1] = {};
    auto read = readUpTo(in.get(), text, kMaxDrawFileBytes);
    if (!read || *read == 0 || *read == kMaxDrawFileBytes)
        return std::nullopt;
    std::string line(text, *read);
    if (line.back() != '\n' || line.find_first_not_of("0123456789.\n") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double draw = std::strtod(line.c_str(), &end);
    if (errno != 0 || end != line.c_str() + line.size() - 1 || !(draw >= 0.0 && draw < 1.0))
        return std::nullopt;
    return draw;
}

// Replaces the file whole: a new file beside it, on the disk, renamed over.
// True once it is there.
bool keepDraw(const std::filesystem::path& file, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto suffix = randomAlnum(8);
    if (ec || !suffix)
        return false;
    std::filesystem::path temp = file;
    temp += "." + *suffix + ".tmp";
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return false;
    bool written =
        ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(out.get()) == 0 && ::close(out.release()) == 0 &&
        ::rename(temp.c_str(), file.c_str()) == 0;
    if (!written)
        ::unlink(temp.c_str());
    return written;
}

// 53 bits: every value a double holds exactly, below 1.
double drawOfBits(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) / 9007199254740992.0;
}

// A machine identifier file: a line of 32 hex digits, read with a bound.
std::optional<std::string> readMachineId(const std::filesystem::path& file) {
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char text[kMaxDrawFileBytes + 1] = {};
    auto read = readUpTo(in.get(), text, kMaxDrawFileBytes);
    if (!read || *read == kMaxDrawFileBytes)
        return std::nullopt;
    return std::string(text, *read);
}

// The first share of a rollout that ends: an install with no draw of its
// own sees a release when everybody does.
constexpr double kLastDraw = 0.9999999999999999;

}  // namespace

Result<Rollout> readRollout(const nlohmann::json& value) {
    if (!value.is_object())
        return invalidType("rollout", value, "an object with `start` and `hours`");
    auto start = value.find("start");
    if (start == value.end())
        return fail("missing field `rollout.start`");
    if (!start->is_string())
        return invalidType("rollout.start", *start, "an RFC 3339 date string");
    auto when = parseRfc3339(start->get<std::string>());
    if (!when)
        return fail("invalid value for `rollout.start`: " + when.error().message);
    if (when->year < kFirstRolloutYear || when->year > kLastRolloutYear)
        return fail("invalid value for `rollout.start`: " + start->get<std::string>() +
                    ", expected a date in the years " + std::to_string(kFirstRolloutYear) + " to " +
                    std::to_string(kLastRolloutYear));
    auto hours = value.find("hours");
    if (hours == value.end())
        return fail("missing field `rollout.hours`");
    if (!hours->is_number())
        return invalidType("rollout.hours", *hours, "a number of hours");
    double n = hours->get<double>();
    // A year at most: a longer rollout is a typing error, not a plan.
    if (!(n > 0.0 && n <= 24.0 * 366))
        return fail("invalid value for `rollout.hours`: " + hours->dump() +
                    ", expected more than 0 and at most 8784");
    return Rollout{*when, n};
}

double rolloutShare(const Rollout& rollout, Clock::time_point now) {
    // In floating seconds: no clock value, however far from the start,
    // overflows the difference.
    using Seconds = std::chrono::duration<double>;
    Seconds elapsed =
        std::chrono::duration_cast<Seconds>(now.time_since_epoch()) -
        std::chrono::duration_cast<Seconds>(toTimePoint(rollout.start).time_since_epoch());
    if (elapsed.count() <= 0)
        return 0.0;
    return std::min(1.0, elapsed / length(rollout));
}

Clock::time_point rolloutEnd(const Rollout& rollout) {
    return toTimePoint(rollout.start) +
           std::chrono::duration_cast<Clock::duration>(
               std::chrono::ceil<std::chrono::seconds>(length(rollout)));
}

bool reachesInstall(const Rollout& rollout, Clock::time_point now, double draw) {
    return rolloutShare(rollout, now) > draw;
}

std::optional<double> machineDraw(std::string_view machineId, std::string_view appKey) {
    if (machineId.ends_with('\n'))
        machineId.remove_suffix(1);
    if (machineId.size() != 32 ||
        machineId.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    // Keyed by the identifier, as an application-specific machine id is
    // made: the draw cannot be traced back to it.
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machineId.data()),
                             machineId.size());
    if (!hmac)
        return std::nullopt;
    const std::string message = "velmora-ft rollout draw\n" + std::string(appKey);
    g_hmac_update(hmac, reinterpret_cast<const guchar*>(message.data()),
                  static_cast<gssize>(message.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_hmac_get_digest(hmac, digest, &length);
    g_hmac_unref(hmac);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits = bits << 8 | digest[i];
    return drawOfBits(bits);
}

std::span<const std::filesystem::path> machineIdFiles() {
    static const std::filesystem::path files[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return files;
}

Result<double> installDraw(const std::filesystem::path& file, std::string_view appKey,
                           std::span<const std::filesystem::path> machineIds) {
    if (auto kept = readDraw(file))
        return *kept;
    auto bytes = randomBytes(8);
    if (!bytes)
        return std::unexpected(bytes.error());
    std::uint64_t bits = 0;
    for (auto b : *bytes)
        bits = bits << 8 | b;
    char text[kMaxDrawFileBytes];
    std::snprintf(text, sizeof text, "%.17f\n", drawOfBits(bits));
    if (keepDraw(file, text))
        return std::strtod(text, nullptr);  // what a later run reads back
    for (const auto& source : machineIds) {
        if (auto id = readMachineId(source)) {
            if (auto draw = machineDraw(*id, appKey))
                return *draw;
        }
    }
    return kLastDraw;
}

}  // namespace velmora::update
