// The updater's side of the update benchmark, driven by run.sh:
//   verify PACKAGE SIGNATURE_B64_FILE PUBKEY_B64_FILE VERSION
//   hash PACKAGE                 the floor: BLAKE2b-512 of the same bytes
//   download URL                 the package into memory, as the update task does
//   serve FILE                   a loopback HTTP server for the download round
// Each prints one line: "<seconds of the measured step> <bytes>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "update/download.hpp"
#include "update/package_verification.hpp"
#include "update/update_settings.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The package as bytes in memory. Mapped rather than read: in the shell the
// download has already put the bytes in memory, so what is measured here is
// verification, not the copy from the page cache.
class MappedFile {
  public:
    // The size comes from the open descriptor, and the mapping outlives that descriptor, so it can
    // be closed at once. An empty file ends in the second throw, because mmap refuses a length of
    // zero. A throw here means the destructor never runs, so it only unmaps a mapping that
    // succeeded.
    explicit MappedFile(const char* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0)
            throw std::runtime_error("cannot open the package");
        size_ = static_cast<std::size_t>(info.st_size);
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (data == MAP_FAILED)
            throw std::runtime_error("cannot map the package");
        data_ = static_cast<const std::uint8_t*>(data);
    }
    ~MappedFile() { ::munmap(const_cast<std::uint8_t*>(data_), size_); }
    // The span points into the mapping and is valid only while this object lives.
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Trailing line ends are dropped because the Base64 decoder is strict and a text file normally
// ends in one. A file that cannot be opened gives an empty string.
std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

int verify(char** argv) {
    MappedFile file(argv[0]);
    auto package = file.bytes();
    auto start = Clock::now();
    auto status = velmora::update::verifyPackage(package, readText(argv[1]), readText(argv[2]),
                                                 argv[3], false);
    // Taken before the status is looked at, so reporting an error is never part of the time.
    double seconds = secondsSince(start);
    if (!status) {
        std::cerr << status.error().message << "\n";
        return 1;
    }
    std::printf("%.6f %zu\n", seconds, package.size());
    return 0;
}

int hash(char** argv) {
    MappedFile file(argv[0]);
    auto package = file.bytes();
    // Done before the clock starts, to keep the library's set-up out of the figure. A repeated
    // call returns 1, so only a negative result is a failure.
    if (sodium_init() < 0)
        return 1;
    // The array's size picks the digest length: 64 bytes, which is the 512 bits wanted. The null
    // key below makes it a plain hash.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    auto start = Clock::now();
    crypto_generichash(digest, sizeof digest, package.data(), package.size(), nullptr, 0);
    std::printf("%.6f %zu\n", secondsSince(start), package.size());
    return 0;
}

int download(char** argv) {
    // Only the URL and the size limit are filled in; the other fields keep their defaults.
    velmora::update::UpdateOffer offer;
    offer.downloadUrl = argv[0];
    offer.maxPackageBytes = velmora::update::kDefaultMaxPackageBytes;
    auto start = Clock::now();
    auto package = velmora::update::download(offer);
    double seconds = secondsSince(start);
    if (!package) {
        std::cerr << package.error().message << "\n";
        return 1;
    }
    std::printf("%.6f %zu\n", seconds, package->size());
    return 0;
}

// Owns the client socket. The request is read but not interpreted, so whatever path is asked for,
// the answer is the same file.
void serveOne(int client, const std::string& path) {
    char request[8192];
    std::string head;
    // The search covers everything received so far, since the blank line may be split over two
    // reads, "\r\n" ending one and "\r\n" starting the next.
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, request, sizeof request, 0);
        if (got <= 0) {
            ::close(client);
            return;
        }
        head.append(request, static_cast<std::size_t>(got));
    }
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(file, &info);
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(reply.size())) {
        off_t offset = 0;
        // sendfile may send less than asked and moves offset on itself. Of 10 MB, if the first
        // call sends 2, the next asks for the remaining 8.
        while (offset < info.st_size) {
            if (::sendfile(client, file, &offset,
                           static_cast<std::size_t>(info.st_size - offset)) <= 0)
                break;
        }
    }
    ::close(file);
    ::shutdown(client, SHUT_WR);
    // Waits until the client closes its side. Closing with unread input could reset the connection
    // and lose the end of the body.
    while (::recv(client, request, sizeof request, 0) > 0) {
    }
    ::close(client);
}

int serve(char** argv) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname reads it back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    // Needed because this function never returns after a successful start, and a piped stdout
    // would hold the port back in its buffer.
    std::fflush(stdout);
    std::string path = argv[0];
    while (true) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The thread gets its own copy of the path. A failed accept is just tried again.
        if (client >= 0)
            std::thread(serveOne, client, path).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    // The counts include the program and the mode: verify's four operands make 6. Handlers get
    // argv + 2, so their argv[0] is the first operand.
    if (mode == "verify" && argc == 6)
        return verify(argv + 2);
    if (mode == "hash" && argc == 3)
        return hash(argv + 2);
    if (mode == "download" && argc == 3)
        return download(argv + 2);
    if (mode == "serve" && argc == 3)
        return serve(argv + 2);
    std::cerr << "usage: see the comment at the top of update_bench.cpp\n";
    return 2;
}
