/*
 * Settles where the instance socket lives, whose it is and when its file may be deleted. The path
 * functions build a name and an address; peerUid asks the kernel about a connected peer, while the
 * lstat checks judge the file on disk. InstanceSocketGuard compares a fresh result of
 * ownSocketIdentity with the identity it was given, and unlinks the file when the two match.
 */
#include "services/instance_socket.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/instance_lock.hpp"

namespace velmora::services {

std::string instanceSocketName(std::string_view identifier) {
    std::string name;
    // For example, "com.example.my-app" ends up as "com_example_my_app_si.sock".
    for (char c : identifier)
        name.push_back(c == '.' || c == '-' ? '_' : c);
    return name + "_si.sock";
}

std::string instanceSocketPath(std::string_view identifier,
                               const std::optional<std::filesystem::path>& runtimeDir) {
    std::string name = instanceSocketName(identifier);
    if (runtimeDir) {
        std::string path = (*runtimeDir / name).string();
        // Strictly less, since the terminating zero needs a byte too: with the 108 bytes Linux
        // gives sun_path, 107 characters fit and 108 fall through to "/tmp".
        if (path.size() < sizeof(sockaddr_un::sun_path))
            return path;
    }
    return "/tmp/" + name;
}

Status checkInstanceSocketOwner(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return fail("cannot check " + path + ": " + std::strerror(errno));
    }
    if (st.st_uid != ::geteuid()) {
        return fail(path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                    "); this instance runs without the hand-off");
    }
    return {};
}

Result<sockaddr_un> unixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays for the terminating zero that path-based sockets need.
    if (path.size() >= sizeof address.sun_path) {
        return fail("socket path too long: " + path);
    }
    // The address was zero-initialised, so the byte after the copied path is already the
    // terminator.
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

Result<uid_t> peerUid(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return fail(std::string("SO_PEERCRED: ") + std::strerror(errno));
    }
    return credentials.uid;
}

Result<SocketFileIdentity> ownSocketIdentity(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail("cannot check " + path + ": " + std::strerror(errno));
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return fail(path + " is not a socket of this user");
    return SocketFileIdentity{st.st_dev, st.st_ino, st.st_ctim};
}

InstanceSocketGuard::~InstanceSocketGuard() {
    // Without the lock the file stays: a socket nobody listens on is replaced
    // by the next launch, while removing a live one would let two run.
    auto lock = InstanceLock::acquire(instanceLockPath(path_), kInstanceLockPatience);
    if (!lock)
        return;
    // Looked up after the lock is taken, and `lock` lives to the end of the destructor, so the
    // comparison and the unlink both happen under it.
    auto found = ownSocketIdentity(path_);
    if (found && *found == bound_)
        ::unlink(path_.c_str());
}

}  // namespace velmora::services
