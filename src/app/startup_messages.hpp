#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

// The texts that end a failed start-up, before the process aborts.
inline std::string buildFailedMessage(std::string_view error) {
    return "erro ao iniciar o aplicativo: " + std::string(error);
}
inline std::string badOriginMessage(std::string_view error) {
    return "endereço inicial: " + std::string(error);
}
inline std::string configThreadMessage(std::string_view error) {
    return "unable to create thread with 8MiB stack: " + std::string(error);
}

}  // namespace velmora::app
