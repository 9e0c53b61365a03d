#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/access_table.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

class ShellHandle;

enum class RunEvent { Ready, ExitRequested, Exit };

// One bridge call that passed the access check, as a service command sees it.
struct CommandInvocation {
    std::string command;
    nlohmann::json args;  // JSON body, or a byte array for raw bodies
    std::string windowLabel;
    std::string webviewLabel;
    std::vector<ScopeEntry> allowScope;  // from the grants that admitted the call
    std::vector<ScopeEntry> denyScope;
};

// Answers a command exactly once, from any thread.
using CommandReply = std::function<void(Result<nlohmann::json>)>;
using CommandHandler = std::function<void(ShellHandle, CommandInvocation, CommandReply)>;

struct ShellService {
    std::string name;
    std::function<Status(ShellHandle&, const nlohmann::json& settings)> initialize;
    std::string pageScript;
    std::map<std::string, CommandHandler> commands;
    std::function<void(ShellHandle&, Window&)> onWindowCreated;
    // false vetoes a navigation the policy allowed.
    std::function<bool(ShellHandle&, const std::string& url)> onNavigation;
    std::function<void(ShellHandle&, RunEvent)> onRunEvent;
};

}  // namespace velmora::shell
