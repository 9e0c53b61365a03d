#pragma once

#include <string>
#include <vector>

namespace velmora::shell {

// What a menu item does. The backend maps each to its toolkit's action.
enum class MenuAction {
    None,
    About,
    Services,
    Hide,
    HideOthers,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,
};

struct MenuItem {
    enum class Kind { Action, Separator, Submenu };
    Kind kind = Kind::Action;
    std::string storedText;   // with "&" mnemonics, as stored
    std::string title;        // as shown: the mnemonic rule applied
    std::string accelerator;  // GTK accelerator syntax, "" for none
    MenuAction action = MenuAction::None;
    bool sensitive = true;
    std::vector<MenuItem> items;  // for Submenu
};

struct MenuBar {
    std::vector<MenuItem> submenus;  // each of Kind::Submenu
    std::string aboutName;
    std::string aboutVersion;
};

}  // namespace velmora::shell
