#include "app/load_failure_class.hpp"

#include <algorithm>
#include <array>

namespace velmora::app {
namespace {

// GLib's error domains by name, and the codes of theirs that mean the
// network; the values are GLib's stable ABI (GIOErrorEnum, GResolverError).
constexpr std::string_view kIoDomain = "g-io-error-quark";
constexpr std::string_view kResolverDomain = "g-resolver-error-quark";
constexpr std::string_view kTlsDomain = "g-tls-error-quark";
constexpr std::array<int, 9> kIoNetworkCodes{
    24,  // G_IO_ERROR_TIMED_OUT
    28,  // G_IO_ERROR_HOST_NOT_FOUND
    37,  // G_IO_ERROR_HOST_UNREACHABLE
    38,  // G_IO_ERROR_NETWORK_UNREACHABLE
    39,  // G_IO_ERROR_CONNECTION_REFUSED
    40,  // G_IO_ERROR_PROXY_FAILED
    44,  // G_IO_ERROR_CONNECTION_CLOSED (a reset)
    45,  // G_IO_ERROR_NOT_CONNECTED
    34,  // G_IO_ERROR_PARTIAL_INPUT (the connection ended mid-answer)
};
// The web engine's own: a transport failure it names itself.
constexpr std::string_view kWebKitNetworkDomain = "WebKitNetworkError";
constexpr int kWebKitTransport = 300;

}  // namespace

LoadFailureClass classifyLoadFailure(const shell::LoadFailure& failure) {
    if (failure.certificateRefused || failure.domain == kTlsDomain)
        return LoadFailureClass::NotSafe;
    if (failure.domain == kResolverDomain)
        return LoadFailureClass::Network;
    if (failure.domain == kIoDomain && std::find(kIoNetworkCodes.begin(), kIoNetworkCodes.end(),
                                                 failure.code) != kIoNetworkCodes.end()) {
        return LoadFailureClass::Network;
    }
    if (failure.domain == kWebKitNetworkDomain && failure.code == kWebKitTransport)
        return LoadFailureClass::Network;
    return LoadFailureClass::NotOurs;
}

}  // namespace velmora::app
