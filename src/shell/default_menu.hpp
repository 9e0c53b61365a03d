#pragma once

#include <string>
#include <string_view>

#include "shell/menu_model.hpp"

namespace velmora::shell {

struct DefaultMenuInfo {
    std::string productName;      // the application submenu's title
    std::string applicationName;  // as the system knows the running program
    std::string version;
};

// The standard menu bar: application, File, Edit, View, Window and Help, with
// the usual keys (Command as Ctrl, Option as Alt, full screen on F11).
MenuBar buildDefaultMenu(const DefaultMenuInfo& info);

// "&" marks a mnemonic and is not shown; "&&" shows one "&".
std::string shownTitle(std::string_view storedText);

// "About", "Hide", "Quit" followed by the trimmed application name with its
// "&" doubled, or the verb alone when the name is blank.
std::string withApplicationName(std::string_view verb, std::string_view applicationName);

}  // namespace velmora::shell
