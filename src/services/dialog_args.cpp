/*
 * Converts the JSON arguments of the `message` command into a MessageDialogRequest.
 * readMessageArgs reads the fields one after another through CommandArgs and stops at the first
 * bad one, so no half-filled request is returned. The buttons are more involved and go through
 * readButtons, whose bare reason is then wrapped with the argument and command names.
 */
#include "services/dialog_args.hpp"

#include <array>

#include "services/command_args.hpp"

namespace velmora::services {
namespace {

using Case = DialogButtons::Case;

// Repeats the names of both tables in readButtons, so a variant added there has to be added here
// for the error text to stay right.
constexpr std::string_view kExpected =
    "expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, "
    "`YesNoCancelCustom`";

// Accepts a bare name such as "YesNo", or a map whose single key is the name, such as {"OkCustom":
// "Save"}. The errors hold the reason alone, because the caller knows which argument is being
// read.
Result<DialogButtons> readButtons(const nlohmann::json& value) {
    static constexpr std::array<std::pair<std::string_view, Case>, 4> units{{
        {"Ok", Case::Ok},
        {"OkCancel", Case::OkCancel},
        {"YesNo", Case::YesNo},
        {"YesNoCancel", Case::YesNoCancel},
    }};
    static constexpr std::array<std::pair<std::string_view, Case>, 3> customs{{
        {"OkCustom", Case::OkCustom},
        {"OkCancelCustom", Case::OkCancelCustom},
        {"YesNoCancelCustom", Case::YesNoCancelCustom},
    }};
    if (value.is_string()) {
        auto name = value.get<std::string>();
        for (auto [wire, kind] : units) {
            if (wire == name)
                return DialogButtons{kind, {}};
        }
        // A custom name without labels is a known variant in the wrong form, so it gets its own
        // message instead of "unknown variant".
        for (auto [wire, kind] : customs) {
            if (wire == name)
                return fail("invalid type: unit variant, expected newtype variant");
        }
        return fail("unknown variant `" + name + "`, " + std::string(kExpected));
    }
    // Exactly one member is required before begin() is read below: an empty map has no first key,
    // and with two keys the choice would be unclear.
    if (!value.is_object() || value.size() != 1) {
        return fail("invalid type: " + describeJsonType(value) +
                    ", expected a variant name or a map with a single key");
    }
    const std::string& name = value.begin().key();
    const nlohmann::json& labels = value.begin().value();
    for (auto [wire, kind] : units) {
        if (wire == name)
            return DialogButtons{kind, {}};
    }
    for (std::size_t i = 0; i < customs.size(); ++i) {
        auto [wire, kind] = customs[i];
        if (wire != name)
            continue;
        // The single label is a plain string, not an array of one, so this case is handled before
        // the tuple checks.
        if (kind == Case::OkCustom) {
            if (!labels.is_string()) {
                return fail("invalid type: " + describeJsonType(labels) + ", expected a string");
            }
            return DialogButtons{kind, {labels.get<std::string>()}};
        }
        std::size_t want = kind == Case::OkCancelCustom ? 2 : 3;
        if (!labels.is_array()) {
            return fail("invalid type: " + describeJsonType(labels) +
                        ", expected a tuple of size " + std::to_string(want));
        }
        // The count must match exactly: {"OkCancelCustom": ["Save"]} fails with "invalid length 1,
        // expected a tuple of size 2".
        if (labels.size() != want) {
            return fail("invalid length " + std::to_string(labels.size()) +
                        ", expected a tuple of size " + std::to_string(want));
        }
        DialogButtons buttons{kind, {}};
        for (const auto& label : labels) {
            if (!label.is_string()) {
                return fail("invalid type: " + describeJsonType(label) + ", expected a string");
            }
            // Labels keep the order of the array.
            buttons.labels.push_back(label.get<std::string>());
        }
        return buttons;
    }
    return fail("unknown variant `" + name + "`, " + std::string(kExpected));
}

}  // namespace

Result<MessageDialogRequest> readMessageArgs(const nlohmann::json& json) {
    CommandArgs args(json, "message");
    MessageDialogRequest request;
    auto message = args.requiredString("message");
    if (!message)
        return std::unexpected(message.error());
    request.message = std::move(*message);
    auto title = args.optionalString("title");
    if (!title)
        return std::unexpected(title.error());
    request.title = std::move(*title);
    // Text that names no style is tolerated, but a value that is not a string, such as 5, still
    // fails the whole request.
    auto kind = args.optionalString("kind");
    if (!kind)
        return std::unexpected(kind.error());
    // Only the exact lower-case names choose a style; anything else is Info.
    if (*kind == "error")
        request.kind = MessageKind::Error;
    if (*kind == "warning")
        request.kind = MessageKind::Warning;
    // Absent and null both skip this block, and the request keeps its default buttons.
    if (const auto* buttons = args.optional("buttons")) {
        auto read = readButtons(*buttons);
        if (!read)
            return args.invalid("buttons", read.error().message);
        request.buttons = std::move(*read);
    }
    return request;
}

}  // namespace velmora::services
