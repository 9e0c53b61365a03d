/*
 * Turns the JSON text of a posted message into a BridgeCall, and an error text into a script for
 * the page. The fields are checked in a fixed order (cmd, callback, error, key, headers), and the
 * first problem ends the read with its own error. The payload is taken over whatever its JSON
 * type.
 */
#include "bridge/ipc_message.hpp"

#include <algorithm>

#include "bridge/json_text.hpp"

namespace velmora::bridge {
namespace {

using nlohmann::json;

// The pointer leads into `object`, so it holds only while that object lives unchanged.
Result<const json*> member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end())
        return fail(std::string("missing field `") + name + "`");
    return &*it;
}

Result<std::uint32_t> callbackId(const json& object, const char* name) {
    auto value = member(object, name);
    if (!value)
        return std::unexpected(value.error());
    // The range is tested on the 64-bit value before narrowing, so 4294967296 is refused instead
    // of wrapping to 0. Negative numbers and fractions already fail the first test.
    if (!(*value)->is_number_unsigned() || (*value)->get<std::uint64_t>() > UINT32_MAX) {
        return fail(std::string("invalid type for `") + name +
                    "`: expected an unsigned 32-bit integer, found " +
                    (*value)->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return (*value)->get<std::uint32_t>();
}

Result<std::map<std::string, std::string>> extraHeaders(const json& message) {
    std::map<std::string, std::string> headers;
    auto options = message.find("options");
    if (options == message.end() || options->is_null())
        return headers;
    if (!options->is_object())
        return fail("invalid type for `options`: expected an object");
    auto given = options->find("headers");
    if (given == options->end() || given->is_null())
        return headers;
    if (!given->is_object())
        return fail("invalid type for `options.headers`: expected an object");
    for (const auto& [name, value] : given->items()) {
        if (!value.is_string()) {
            return fail("invalid type for header `" + name + "`: expected a string");
        }
        // Names that differ only in case share one key and the later one wins. JSON objects
        // iterate in sorted order, so "X-A" is written first and then replaced by "x-a".
        std::string lower = name;
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        headers[lower] = value.get<std::string>();
    }
    return headers;
}

}  // namespace

Result<BridgeCall> readIpcMessage(std::string_view text) {
    json message;
    try {
        message = json::parse(text);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (!message.is_object())
        return fail("invalid type: expected a message object");

    BridgeCall call;
    auto cmd = member(message, "cmd");
    if (!cmd)
        return std::unexpected(cmd.error());
    if (!(*cmd)->is_string())
        return fail("invalid type for `cmd`: expected a string");
    call.cmd = (*cmd)->get<std::string>();
    auto callback = callbackId(message, "callback");
    if (!callback)
        return std::unexpected(callback.error());
    auto error = callbackId(message, "error");
    if (!error)
        return std::unexpected(error.error());
    auto key = member(message, "__SHELL_INVOKE_KEY__");
    if (!key)
        return std::unexpected(key.error());
    if (!(*key)->is_string())
        return fail("invalid type for `__SHELL_INVOKE_KEY__`: expected a string");
    auto headers = extraHeaders(message);
    if (!headers)
        return std::unexpected(headers.error());

    call.callback = *callback;
    call.error = *error;
    call.key = (*key)->get<std::string>();
    call.headers = std::move(*headers);
    auto payload = message.find("payload");
    // A message without a payload gets an empty object, but an explicit null stays null. The move
    // empties the message's own copy, so it must come after the last read of that field.
    call.payload = payload == message.end() ? json::object() : std::move(*payload);
    return call;
}

std::string consoleErrorScript(std::string_view message) {
    // Writing the text as a JSON string adds the quotes and escapes, so a quote or line break in
    // it cannot end the literal early.
    return "console.error(" + jsonText(json(std::string(message))) + ")";
}

}  // namespace velmora::bridge
