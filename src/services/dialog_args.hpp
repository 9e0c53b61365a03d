#pragma once

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "services/message_dialog.hpp"

namespace velmora::services {

// The arguments of the "message" command: "message", and optionally "title",
// "kind" and "buttons" by their wire names. The parent is the caller's.
Result<MessageDialogRequest> readMessageArgs(const nlohmann::json& args);

}  // namespace velmora::services
