/*
 * Builds the default menu bar as plain data, with no toolkit calls. Small helpers make actions,
 * separators and submenus, and buildDefaultMenu arranges them into six submenus and adds the
 * details for the about box. Action texts carry "&" markers: the stored text keeps them while the
 * shown title has them resolved. The application's name therefore has its own "&" doubled before
 * it joins such a text.
 */
#include "shell/default_menu.hpp"

namespace velmora::shell {
namespace {

// Keeps both forms of the text: "C&lose Window" is stored as given and titled "Close Window".
MenuItem item(std::string stored, std::string accelerator, MenuAction action,
              bool sensitive = true) {
    MenuItem out;
    out.kind = MenuItem::Kind::Action;
    // Must come before the move on the next line, which would leave nothing to read the title
    // from.
    out.title = shownTitle(stored);
    out.storedText = std::move(stored);
    out.accelerator = std::move(accelerator);
    out.action = action;
    out.sensitive = sensitive;
    return out;
}

MenuItem separator() {
    MenuItem out;
    out.kind = MenuItem::Kind::Separator;
    return out;
}

// Uses the title verbatim for both fields, without resolving markers, so a product name such as "A
// & B" is titled exactly so.
MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    MenuItem out;
    out.kind = MenuItem::Kind::Submenu;
    out.storedText = title;
    out.title = std::move(title);
    out.items = std::move(items);
    return out;
}

// Returns a view into the argument's characters, so the text passed in must outlive the result.
// For "  Ab " the first kept index is 2 and the last is 3, giving length 2; text made only of
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == text.npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string shownTitle(std::string_view storedText) {
    std::string out;
    for (std::size_t i = 0; i < storedText.size(); ++i) {
        if (storedText[i] != '&') {
            out.push_back(storedText[i]);
        } else if (i + 1 < storedText.size() && storedText[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

std::string withApplicationName(std::string_view verb, std::string_view applicationName) {
    std::string_view name = trimmed(applicationName);
    std::string out(verb);
    if (name.empty())
        return out;
    out.push_back(' ');
    // Doubling is undone by shownTitle: "Quit" with "Q&A" becomes "Quit Q&&A" and is shown as
    // "Quit Q&A". Left single, the "&" would be taken as a marker and vanish.
    for (char c : name) {
        out.push_back(c);
        if (c == '&')
            out.push_back('&');
    }
    return out;
}

MenuBar buildDefaultMenu(const DefaultMenuInfo& info) {
    const std::string& name = info.applicationName;
    // Services and Hide Others mean nothing on this desktop; they keep their
    // places so the menu reads the same everywhere.
    MenuItem application =
        submenu(info.productName,
                {item(withApplicationName("About", name), "", MenuAction::About), separator(),
                 item("Services", "", MenuAction::Services, false), separator(),
                 item(withApplicationName("Hide", name), "<Control>h", MenuAction::Hide),
                 item("Hide Others", "<Alt><Control>h", MenuAction::HideOthers, false), separator(),
                 item(withApplicationName("Quit", name), "<Control>q", MenuAction::Quit)});
    // The Window submenu below repeats this entry with the same key and action; change both
    // together.
    MenuItem file = submenu("File", {item("C&lose Window", "<Control>w", MenuAction::CloseWindow)});
    MenuItem edit = submenu("Edit", {item("Undo", "<Control>z", MenuAction::Undo),
                                     item("Redo", "<Shift><Control>z", MenuAction::Redo),
                                     separator(), item("Cu&t", "<Control>x", MenuAction::Cut),
                                     item("&Copy", "<Control>c", MenuAction::Copy),
                                     item("&Paste", "<Control>v", MenuAction::Paste),
                                     item("Select &All", "<Control>a", MenuAction::SelectAll)});
    MenuItem view =
        submenu("View", {item("Toggle Full Screen", "F11", MenuAction::ToggleFullScreen)});
    MenuItem window =
        submenu("Window", {item("&Minimize", "<Control>m", MenuAction::Minimize),
                           item("Zoom", "", MenuAction::Zoom), separator(),
                           item("C&lose Window", "<Control>w", MenuAction::CloseWindow)});
    // Deliberately passed no entries; whoever shows the bar receives an empty submenu here.
    MenuItem help = submenu("Help", {});

    MenuBar bar;
    bar.submenus = {std::move(application), std::move(file),   std::move(edit),
                    std::move(view),        std::move(window), std::move(help)};
    // The about box uses the product name, whereas the About entry uses the application name, so
    // the two can differ.
    bar.aboutName = info.productName;
    bar.aboutVersion = info.version;
    return bar;
}

}  // namespace velmora::shell
