#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::services {

// Connects to the running instance at `path` and hands it `message`. Success
// means the launch was handed over; the error says why not. A listener run by
// another user is refused with EPERM before a byte is sent: the socket lives
// in a folder every user can write to.
std::expected<void, std::error_code> notifyRunningInstance(const std::string& path,
                                                           std::string_view message);

// ENOENT (no socket file) and ECONNREFUSED (a file nobody listens on, left by
// a crash) make this launch the running instance; anything else leaves it
// running without the hand-off.
bool becomesRunningInstance(const std::error_code& error);

}  // namespace velmora::services
