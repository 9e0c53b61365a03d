/*
 * Checks the menu bar that buildDefaultMenu makes from the application's names and version,
 * without any window system. Menu items are flattened into rows so that a whole submenu can be
 * compared at once, order included. The later tests cover the ampersand rules: shownTitle turns a
 * stored text into the visible title, and an application name must come through that step
 * unchanged apart from trimming.
 */
#include "shell/default_menu.hpp"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// The parts of a menu item that are compared. The stored text is not among them, so it needs its
// own expectations.
struct Row {
    std::string title;
    std::string accelerator;
    MenuAction action;
    bool sensitive;
};

std::vector<Row> rows(const MenuItem& submenu) {
    std::vector<Row> out;
    for (const auto& item : submenu.items) {
        if (item.kind == MenuItem::Kind::Separator) {
            // A separator becomes one fixed row whatever its item holds in the other fields, so
            // the tables below can write it the same way throughout.
            out.push_back({"-", "", MenuAction::None, true});
        } else {
            out.push_back({item.title, item.accelerator, item.action, item.sensitive});
        }
    }
    return out;
}

// Comparing two vectors of rows needs this operator, and it is found through the namespace of Row,
// so it has to stay in the same namespace as the struct.
bool operator==(const Row& a, const Row& b) {
    return a.title == b.title && a.accelerator == b.accelerator && a.action == b.action &&
           a.sensitive == b.sensitive;
}

// GoogleTest calls this when a comparison fails. It leaves out action and sensitivity: two rows
// that print alike differ in one of those.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.title << " [" << r.accelerator << "]";
}

TEST(DefaultMenu, HasTheSixSubmenusWithTheirItemsKeysAndOrder) {
    using A = MenuAction;
    MenuBar bar = buildDefaultMenu({"Velmora FT", "Velmora FT", "0.2.0"});
    ASSERT_EQ(bar.submenus.size(), 6u);
    std::vector<std::string> titles;
    for (const auto& s : bar.submenus)
        titles.push_back(s.title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Velmora FT", "File", "Edit", "View", "Window", "Help"}));
    // Services and Hide Others are expected in the menu but insensitive: they keep their place in
    // the order and cannot be chosen.
    EXPECT_EQ(rows(bar.submenus[0]), (std::vector<Row>{
                                         {"About Velmora FT", "", A::About, true},
                                         {"-", "", A::None, true},
                                         {"Services", "", A::Services, false},
                                         {"-", "", A::None, true},
                                         {"Hide Velmora FT", "<Control>h", A::Hide, true},
                                         {"Hide Others", "<Alt><Control>h", A::HideOthers, false},
                                         {"-", "", A::None, true},
                                         {"Quit Velmora FT", "<Control>q", A::Quit, true},
                                     }));
    EXPECT_EQ(rows(bar.submenus[1]),
              (std::vector<Row>{{"Close Window", "<Control>w", A::CloseWindow, true}}));
    EXPECT_EQ(rows(bar.submenus[2]), (std::vector<Row>{
                                         {"Undo", "<Control>z", A::Undo, true},
                                         {"Redo", "<Shift><Control>z", A::Redo, true},
                                         {"-", "", A::None, true},
                                         {"Cut", "<Control>x", A::Cut, true},
                                         {"Copy", "<Control>c", A::Copy, true},
                                         {"Paste", "<Control>v", A::Paste, true},
                                         {"Select All", "<Control>a", A::SelectAll, true},
                                     }));
    EXPECT_EQ(rows(bar.submenus[3]),
              (std::vector<Row>{{"Toggle Full Screen", "F11", A::ToggleFullScreen, true}}));
    EXPECT_EQ(rows(bar.submenus[4]), (std::vector<Row>{
                                         {"Minimize", "<Control>m", A::Minimize, true},
                                         {"Zoom", "", A::Zoom, true},
                                         {"-", "", A::None, true},
                                         {"Close Window", "<Control>w", A::CloseWindow, true},
                                     }));
    // The Help submenu has to exist even though it has no items; the count of six above includes
    // it.
    EXPECT_TRUE(bar.submenus[5].items.empty());
    EXPECT_EQ(bar.submenus[1].items[0].storedText, "C&lose Window");
    EXPECT_EQ(bar.aboutName, "Velmora FT");
    EXPECT_EQ(bar.aboutVersion, "0.2.0");
}

TEST(DefaultMenu, MnemonicMarksAreHiddenAndDoubledOnesShown) {
    // A single mark is dropped and a doubled one becomes one ampersand, read from left to right.
    // In "&&&x" the first two give "&", the third is a mark for the x, and "&x" remains. A mark at
    // the very end has no letter to belong to and still disappears.
    const std::pair<std::string, std::string> cases[] = {
        {"C&lose Window", "Close Window"},
        {"Select &All", "Select All"},
        {"A && B", "A & B"},
        {"&&&x", "&x"},
        {"trailing &", "trailing "},
        {"", ""},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(shownTitle(stored), shown) << stored;
}

TEST(DefaultMenu, ApplicationNameIsTrimmedKeepsItsAmpersandOrIsLeftOut) {
    struct Case {
        std::string name;
        std::string stored;
        std::string shown;
    };
    // Ampersands in the name are doubled in the stored text so that they survive the removal of
    // marks: "B&B Trade" is stored as "B&&B Trade" and shown as "B&B Trade". A name that is blank
    // after trimming also takes the space before it away, leaving plain "Quit".
    const Case cases[] = {
        {"Velmora FT", "Quit Velmora FT", "Quit Velmora FT"},
        {"  B&B Trade \t", "Quit B&&B Trade", "Quit B&B Trade"},
        {"&&", "Quit &&&&", "Quit &&"},
        {"", "Quit", "Quit"},
        {" \t\n ", "Quit", "Quit"},
    };
    for (const auto& c : cases) {
        MenuBar bar = buildDefaultMenu({"Velmora FT", c.name, "0.2.0"});
        const MenuItem& quit = bar.submenus[0].items.back();
        EXPECT_EQ(quit.storedText, c.stored) << "[" << c.name << "]";
        EXPECT_EQ(quit.title, c.shown) << "[" << c.name << "]";
        // "Quit " is five characters long, so what follows is the name as shown, and About must
        // carry the same one. The blank case is split off because substr(5) on the four letters of
        // "Quit" would throw.
        EXPECT_EQ(bar.submenus[0].items[0].title,
                  c.shown == "Quit" ? "About" : "About " + c.shown.substr(5));
    }
}

}  // namespace
}  // namespace velmora::shell
