#include "services/instance_socket.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::services {

std::string instanceSocketPath(std::string_view identifier) {
    std::string path = "/tmp/";
    for (char c : identifier)
        path.push_back(c == '.' || c == '-' ? '_' : c);
    path += "_si.sock";
    return path;
}

Result<sockaddr_un> unixSocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte stays for the terminating zero that path-based sockets need.
    if (path.size() >= sizeof address.sun_path) {
        return fail("socket path too long: " + path);
    }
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

InstanceSocketGuard::~InstanceSocketGuard() {
    ::unlink(path_.c_str());
}

}  // namespace velmora::services
