#include "shell/module_image.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/random.hpp"
#include "base/runtime_dir.hpp"
#include "base/start_environment.hpp"
#include "base/unique_fd.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Reads errno at the time of the call, so it belongs directly after the call that failed.
std::string lastError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Where `image` lies in this program's file: inside one of its loaded
// segments' file bytes, or nowhere (an image built in memory).
std::optional<off_t> offsetInProgramFile(std::span<const std::byte> image) {
    struct Search {
        std::uintptr_t start;
        std::size_t size;
        std::optional<off_t> offset;
    } search{reinterpret_cast<std::uintptr_t>(image.data()), image.size(), std::nullopt};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && s->start >= begin &&
                    s->start + s->size <= begin + segment.p_filesz) {
                    s->offset = static_cast<off_t>(segment.p_offset + (s->start - begin));
                }
            }
            return 1;  // the first object reported is the program itself
        },
        &search);
    return search.offset;
}

// How much of `image` the kernel copied into `fd` straight from this
// program's file; the caller writes the rest, if any, from memory.
std::size_t copyFromProgramFile(int fd, std::span<const std::byte> image) {
    auto offset = offsetInProgramFile(image);
    if (!offset)
        return 0;
    UniqueFd program(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!program)
        return 0;
    std::size_t copied = 0;
    while (copied < image.size()) {
        ssize_t n = ::sendfile(fd, program.get(), &*offset, image.size() - copied);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += static_cast<std::size_t>(n);
    }
    return copied;
}

Status writeImage(int fd, std::span<const std::byte> image) {
    for (std::size_t written = copyFromProgramFile(fd, image); written < image.size();) {
        ssize_t n = ::write(fd, image.data() + written, image.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(lastError("write"));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Lazily, as any program binds the libraries it links: binding the hundred
// libraries of GTK and WebKit at once costs the start milliseconds. The
// modules themselves are linked to be bound whole at load (-z now), so one
// that does not fit the libraries it finds fails here, naming the symbol.
Result<void*> openPath(const std::string& path, ModuleScope scope) {
    void* module = ::dlopen(path.c_str(),
                            RTLD_LAZY | (scope == ModuleScope::Global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!module)
        return fail(::dlerror());
    return module;
}

// The loader knows a module by the path it was loaded from. A descriptor an
// earlier module was loaded through may have been closed since (a child
// that answers its parent closes every descriptor it did not inherit on
// purpose) and its number reused: loading "/proc/self/fd/N" again would then
// hand back the earlier module. Such numbers are stepped over, the file
// moved to a higher one.
Result<std::string> unusedModulePath(UniqueFd& file) {
    for (int tries = 0; tries < 64; ++tries) {
        std::string path = "/proc/self/fd/" + std::to_string(file.get());
        void* earlier = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!earlier)
            return path;
        ::dlclose(earlier);
        UniqueFd moved(::fcntl(file.get(), F_DUPFD_CLOEXEC, file.get() + 1));
        if (!moved)
            return fail(lastError("fcntl F_DUPFD"));
        file = std::move(moved);
    }
    return fail("no descriptor number that no module was loaded through");
}

// The image loaded from a descriptor it has been written to. The descriptor
// stays open as long as the module, which is for good: its number is the
// module's name to the loader.
Result<void*> openWritten(UniqueFd& file, std::span<const std::byte> image, ModuleScope scope) {
    if (auto written = writeImage(file.get(), image); !written)
        return std::unexpected(written.error());
    auto path = unusedModulePath(file);
    if (!path)
        return std::unexpected(path.error());
    auto module = openPath(*path, scope);
    if (module)
        (void)file.release();
    return module;
}

Result<void*> fromMemory(std::span<const std::byte> image, ModuleName name, ModuleScope scope) {
    UniqueFd file(::memfd_create(name.file, MFD_CLOEXEC));
    if (!file)
        return fail(lastError("memfd_create"));
    return openWritten(file, image, scope);
}

std::optional<fs::path> userCacheDir() {
    if (const char* cache = startEnv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return fs::path(cache);
    const char* home = startEnv("HOME");
    // An unset or relative HOME falls back to the user database, whose answer must be absolute as
    // well.
    if (!home || home[0] != '/') {
        const passwd* entry = ::getpwuid(::geteuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return std::nullopt;
    return fs::path(home) / ".cache";
}

// {base}/{identifier}/module, made if missing; used only when it is a real
// folder of this user that nobody else can enter.
Result<fs::path> privateFolder(const fs::path& base, const std::string& identifier) {
    fs::path parent = base / identifier;
    fs::path folder = parent / "module";
    // mkdir makes one level at a time, so the order runs from the outermost folder inwards.
    for (const fs::path& dir : {base, parent, folder}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(lastError(("mkdir " + dir.string()).c_str()));
    }
    // lstat does not follow a symbolic link, so a link named "module" fails the folder test below.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail(lastError(("lstat " + folder.string()).c_str()));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(folder.string() + " is not a folder of this user");
    // A folder left at 0755 gives 055 under this mask and is narrowed to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(lastError(("chmod " + folder.string()).c_str()));
    return folder;
}

Result<void*> fromUnnamedFile(const fs::path& folder, std::span<const std::byte> image, ModuleName,
                              ModuleScope scope) {
    UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
    if (!file)
        return fail(lastError("O_TMPFILE"));
    return openWritten(file, image, scope);
}

Result<void*> fromNamedFile(const fs::path& folder, std::span<const std::byte> image,
                            ModuleName name, ModuleScope scope) {
    auto suffix = randomAlnum(12);
    if (!suffix)
        return std::unexpected(suffix.error());
    fs::path path = folder / (std::string(name.file) + "-" + *suffix + ".so");
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!file)
        return fail(lastError(("open " + path.string()).c_str()));
    Status written = writeImage(file.get(), image);
    if (written && ::close(file.release()) != 0)
        written = fail(lastError("close"));
    Result<void*> module =
        written ? openPath(path.string(), scope) : Result<void*>(std::unexpected(written.error()));
    ::unlink(path.c_str());
    return module;
}

}  // namespace

Result<void*> loadModuleImage(std::span<const std::byte> image, const std::string& identifier,
                              ModuleName name, ModuleScope scope) {
    if (image.empty())
        return fail(std::string("no ") + name.what + " module in this program");
    auto module = fromMemory(image, name, scope);
    if (module)
        return module;
    std::string reasons = module.error().message;

    std::vector<fs::path> bases;
    if (auto runtime = userRuntimeDir())
        bases.push_back(*runtime);
    if (auto cache = userCacheDir())
        bases.push_back(*cache);
    for (const auto& base : bases) {
        auto folder = privateFolder(base, identifier);
        if (!folder) {
            reasons += "; " + folder.error().message;
            continue;
        }
        for (auto load : {fromUnnamedFile, fromNamedFile}) {
            module = load(*folder, image, name, scope);
            if (module)
                return module;
            reasons += "; " + module.error().message;
        }
    }
    return fail(std::string("cannot load the ") + name.what + " module: " + reasons);
}

}  // namespace velmora::shell
