/*
 * Judges from file metadata and the first 20 bytes whether the package's program fits an
 * architecture, without running it. One entry point takes a folder path and follows links, the
 * other takes an open folder descriptor and refuses a link as the last component; both open the
 * file and hand the descriptor to the same header check. That check goes from file type and mode
 * to the ELF header and then to the architecture table, and the first mismatch becomes the error
 * text.
 */
#include "update/shell_executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/read_up_to.hpp"
#include "base/unique_fd.hpp"

namespace velmora::update {
namespace {

// One row ties an architecture name to the pair of ELF values that must both match. Several names
// may share a pair, as "i686" and "i386" do.
struct Machine {
    std::string_view arch;
    std::uint16_t elfMachine;
    std::uint8_t elfClass;  // 1: 32-bit, 2: 64-bit
};

// The architecture names a platform key carries, with the ELF header values
// of programs built for them.
constexpr Machine kMachines[] = {
    {"x86_64", 62, 2}, {"aarch64", 183, 2},     {"i686", 3, 1},      {"i386", 3, 1},
    {"armv7", 40, 1},  {"arm", 40, 1},          {"riscv64", 243, 2}, {"ppc64le", 21, 2},
    {"s390x", 22, 2},  {"loongarch64", 258, 2},
};

// Names match exactly, so "armv7l" is not found. The result points into the static table and is
// null for an unknown name.
const Machine* machineForArch(std::string_view arch) {
    for (const auto& m : kMachines) {
        if (m.arch == arch)
            return &m;
    }
    return nullptr;
}

// The first row with the pair gives the name, so table order matters: a 32-bit x86 program is
// called "i686" even when "i386" was asked for. A pair outside the table, such as machine 62 with
// class 1, reads "ELF machine 62".
std::string describeMachine(std::uint16_t machine, std::uint8_t elfClass) {
    for (const auto& m : kMachines) {
        if (m.elfMachine == machine && m.elfClass == elfClass)
            return std::string(m.arch);
    }
    return "ELF machine " + std::to_string(machine);
}

std::string modeText(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, so 0100644 prints as "0644"; four octal digits and the
    // terminator fit the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The header of the program open at `fd`, judged for `arch`.
Result<std::string> checkOpenedProgram(int fd, const std::string& name, std::string_view arch) {
    // Asks the descriptor, not the path, so the file judged is the one read below even if the name
    // has since been given to another file.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return fail(name + " is not a regular file");
    if ((opened.st_mode & S_IXUSR) == 0)
        return fail(name + " is not executable (mode " + modeText(opened.st_mode) + ")");
    // The ELF identification and the fields up to e_machine: 20 bytes.
    std::array<std::uint8_t, 20> header{};
    auto read = readUpTo(fd, header.data(), header.size());
    if (!read)
        return fail(name + ": " + std::strerror(read.error()));
    const std::size_t got = *read;
    // The size test comes first, so a shorter file never has its unread zero bytes taken for
    // header fields. The literal is split because "E" is a hex digit and would otherwise be read
    // as part of the \x7f escape.
    if (got < header.size() || std::memcmp(header.data(),
                                           "\x7f"
                                           "ELF",
                                           4) != 0)
        return fail(name + " is not an ELF program");
    const std::uint8_t elfClass = header[4];
    const std::uint8_t data = header[5];
    // `half` takes every data value other than 1 as big-endian, so values outside 1 and 2 must be
    // refused before it is used.
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2))
        return fail(name + " has an ELF header this check cannot read");
    // Reads a 16-bit field in the file's own byte order, whatever the host's. Bytes 3E 00 with
    // data 1 give 62 (x86_64); bytes 00 16 with data 2 give 22 (s390x).
    auto half = [&](std::size_t at) -> std::uint16_t {
        return data == 1 ? static_cast<std::uint16_t>(header[at] | header[at + 1] << 8)
                         : static_cast<std::uint16_t>(header[at] << 8 | header[at + 1]);
    };
    const std::uint16_t type = half(16);
    const std::uint16_t machine = half(18);
    constexpr std::uint16_t kExecutable = 2, kSharedObject = 3;  // position-independent programs
    if (type != kExecutable && type != kSharedObject)
        return fail(name + " is an ELF file but not a program (type " + std::to_string(type) + ")");

    const std::string built = describeMachine(machine, elfClass);
    const Machine* wanted = machineForArch(arch);
    if (!wanted)
        return fail(name + " is built for " + built + "; the architecture " + std::string(arch) +
                    " is unknown to this check");
    // Compares the numbers, not the names, so a program described as "armv7" passes for "arm".
    if (wanted->elfMachine != machine || wanted->elfClass != elfClass)
        return fail(name + " is built for " + built + ", not for " + std::string(arch));
    return "ELF " + std::string(elfClass == 2 ? "64" : "32") + "-bit " + built + " program";
}

}  // namespace

Result<std::string> checkShellExecutable(const std::filesystem::path& unpacked,
                                         std::string_view arch) {
    const std::filesystem::path path = unpacked / kShellExecutable;
    const std::string name = kShellExecutable;
    struct stat st {};
    // Looks at the type before opening, so a device or pipe found here is never opened. stat
    // follows links, so a link to a regular file passes and a dangling one counts as missing.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return fail("the package has no " + name + " in its top folder");
        return fail(name + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail(name + " is not a regular file");
    // The file may change between stat and open: O_NONBLOCK keeps a pipe without a writer from
    // blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    // checkOpenedProgram tests the type again.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return fail(name + ": " + std::strerror(errno));
    return checkOpenedProgram(fd.get(), name, arch);
}

Result<std::string> checkShellExecutableAt(int folder, std::string_view arch) {
    const std::string name = kShellExecutable;
    UniqueFd fd(::openat(folder, kShellExecutable,
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT)
            return fail("the package has no " + name + " in its top folder");
        // With O_NOFOLLOW, ELOOP is how a link under this name shows itself. A directory does open
        // and is refused by checkOpenedProgram.
        if (errno == ELOOP)
            return fail(name + " is not a regular file");
        return fail(name + ": " + std::strerror(errno));
    }
    return checkOpenedProgram(fd.get(), name, arch);
}

}  // namespace velmora::update
