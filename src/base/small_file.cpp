/*
 * Reads and replaces small files through plain descriptors. A read opens the file first and then
 * judges the open descriptor, so the checks and the bytes concern the same file even if the name
 * comes to mean another one meanwhile. A replacement prepares the folder, looks at what stands at
 * the name, then writes, flushes, closes and renames a temporary file, in that order.
 */
#include "base/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.hpp"
#include "base/read_up_to.hpp"
#include "base/unique_fd.hpp"

namespace velmora {
namespace {

// Reads errno, so it must run before another call can change it.
std::string lastError() {
    return std::strerror(errno);
}

// write() may take only part of the bytes, so the view is shortened by what was taken until it is
// empty. Empty text succeeds without a write.
Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(lastError());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes the new contents to a file of its own beside the old one and makes
// sure they are on the disk before the rename can make them the file.
Status replaceContents(const std::filesystem::path& file, std::string_view text) {
    auto suffix = randomAlnum(8);
    if (!suffix)
        return std::unexpected(suffix.error());
    std::filesystem::path temp = file;
    temp += "." + *suffix + ".tmp";
    // O_EXCL refuses a name that is already taken, so a clash of suffixes ends in an error and
    // never overwrites another file.
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return fail(lastError());
    Status written = writeAll(out.get(), text);
    if (written && ::fsync(out.get()) != 0)
        written = fail(lastError());
    // Closed by hand because close() can still report a failed write, which must stop the rename.
    if (written && ::close(out.release()) != 0)
        written = fail(lastError());
    if (written && ::rename(temp.c_str(), file.c_str()) != 0)
        written = fail(lastError());
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The rename itself reaches the disk with the folder.
    UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The rename has already happened here: after this error the new contents are in place, but
    // may not survive a power loss.
    if (!folder || ::fsync(folder.get()) != 0)
        return fail("the folder was not flushed: " + lastError());
    return {};
}

}  // namespace

Result<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes,
                                  std::string_view kind) {
    // Non-blocking, so a FIFO in its place cannot hold the start-up in open().
    UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in)
        return fail("cannot open " + file.string() + ": " + lastError());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return fail("cannot read " + file.string() + ": " + lastError());
    if (!S_ISREG(st.st_mode))
        return fail(file.string() + " is not a regular file");
    const std::string tooLarge = file.string() + " is larger than " + std::string(kind) + " can be";
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > maxBytes)
        return fail(tooLarge);

    // The size may change under us: one byte past the limit tells.
    std::string text(maxBytes + 1, '\0');
    // With a limit of 100 the buffer holds 101 bytes: a count of 100 is accepted, while 101 shows
    // that the file grew after fstat().
    auto read = readUpTo(in.get(), text.data(), text.size());
    if (!read)
        return fail("cannot read " + file.string() + ": " + std::strerror(read.error()));
    if (*read > maxBytes)
        return fail(tooLarge);
    text.resize(*read);
    return text;
}

Status replaceSmallFile(const std::filesystem::path& file, std::string_view text) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return fail("cannot create " + file.parent_path().string() + ": " + error.message());
    struct stat st {};
    // lstat() looks at a link itself and not at its target, so a link is refused too. A missing
    // file is no error, as the rename creates it.
    if (::lstat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return fail("cannot save " + file.string() + ": it is not a regular file");
    } else if (errno != ENOENT) {
        return fail("cannot save " + file.string() + ": " + lastError());
    }
    if (auto saved = replaceContents(file, text); !saved)
        return fail("cannot save " + file.string() + ": " + saved.error().message);
    return {};
}

}  // namespace velmora
