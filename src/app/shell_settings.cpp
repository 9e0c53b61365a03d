/*
 * Reads the settings file strictly and writes it back without losing what it held. load() notes in
 * keepAside_ that a regular file could not be used, and the next save() renames that file before
 * writing a new one. Members other than `zoom` travel along in the parsed document, so a save
 * keeps them.
 */
#include "app/shell_settings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/page_zoom.hpp"
#include "base/small_file.hpp"

namespace velmora::app {

Result<ShellSettings> parseShellSettings(std::string_view text) {
    using json = nlohmann::json;
    std::set<std::string> seen;
    std::string duplicate;
    auto noteKeys = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 is the top-level object, so nested names may repeat. The parser itself would
        // accept two equal keys without an error.
        if (event == json::parse_event_t::key && depth == 1 &&
            !seen.insert(parsed.get<std::string>()).second && duplicate.empty()) {
            duplicate = parsed.get<std::string>();
        }
        return true;
    };
    json document = json::parse(text.begin(), text.end(), noteKeys, false);
    if (document.is_discarded())
        return fail("not JSON");
    if (!document.is_object())
        return fail("not a JSON object");
    if (!duplicate.empty())
        return fail("`" + duplicate + "` given twice");
    ShellSettings settings;
    if (auto zoom = document.find("zoom"); zoom != document.end()) {
        if (!zoom->is_number())
            return fail("`zoom` is not a number");
        double level = zoom->get<double>();
        if (!std::isfinite(level) || level < kMinZoom || level > kMaxZoom)
            return fail("`zoom` is not between 0.3 and 3");
        settings.zoom = level;
    }
    settings.members = std::move(document);
    return settings;
}

std::string serializeShellSettings(const ShellSettings& settings) {
    // Indexing by name throws on a value such as an array, so anything but an object is replaced
    // by an empty one.
    nlohmann::json out = settings.members.is_object() ? settings.members : nlohmann::json::object();
    out["zoom"] = settings.zoom;
    return out.dump(2) + "\n";
}

Result<ShellSettings> ShellSettingsFile::load() {
    keepAside_ = false;
    std::error_code error;
    // Looks at a link itself, so a dangling one does not pass for a missing file, which gives the
    // defaults.
    auto type = std::filesystem::symlink_status(file_, error).type();
    if (type == std::filesystem::file_type::not_found)
        return ShellSettings{};
    auto text = readSmallFile(file_, kMaxShellSettingsBytes, "a settings file");
    if (!text) {
        // A link, a FIFO or a folder is not ours to move: the save refuses
        // to replace it, as for the window state.
        keepAside_ = type == std::filesystem::file_type::regular;
        return std::unexpected(text.error());
    }
    auto settings = parseShellSettings(*text);
    if (!settings) {
        keepAside_ = true;
        return fail(file_.string() + ": " + settings.error().message);
    }
    return settings;
}

Status ShellSettingsFile::save(const ShellSettings& settings) {
    if (keepAside_) {
        auto aside = file_;
        aside += ".damaged";
        if (std::rename(file_.c_str(), aside.c_str()) != 0 && errno != ENOENT)
            return fail("cannot keep " + file_.string() + " aside: " + std::strerror(errno));
        // Cleared only once the old file is moved or already gone; a failed rename leaves it set,
        // so the next save tries again instead of overwriting.
        keepAside_ = false;
    }
    return replaceSmallFile(file_, serializeShellSettings(settings));
}

}  // namespace velmora::app
