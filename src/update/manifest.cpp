/*
 * Turns the bytes of a release response into a checked manifest and picks the entry for one
 * platform. A SAX handler builds the JSON tree and notes a repeated key, which the finished tree
 * could no longer show. The manifest reader then refuses a document with such a key, checks each
 * field it uses and accepts two layouts: a "platforms" object with one entry per key, or a single
 * entry at the top level. The selection step tells the two apart by whether the platform map is
 * set. Failures travel back as error results, and the first one found ends the reading.
 */
#include "update/manifest.hpp"

#include "base/url.hpp"
#include "update/json_errors.hpp"

namespace velmora::update {
namespace {

using nlohmann::json;

// Builds the document like the library's own DOM parser, and remembers the
// first key given twice in an object whose keys the manifest reads.
class DocumentBuilder final : public json::json_sax_t {
  public:
    json root;
    // Unset means no repeat was seen. A later repeat does not replace the first one.
    std::optional<std::string> duplicateKey;
    std::optional<std::string> error;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override {
        // The role follows from the enclosing level, so it must be settled before the new level is
        // pushed. For {"platforms":{"a":{"rollout":{}}}} the four objects get Manifest, Platforms,
        // Entry and Other in turn.
        Role role = Role::Other;
        if (stack_.empty()) {
            role = Role::Manifest;
        } else if (stack_.back().role == Role::Manifest && stack_.back().key == "platforms") {
            role = Role::Platforms;
        } else if (stack_.back().role == Role::Platforms) {
            role = Role::Entry;
        }
        stack_.push_back({place(json::object()), {}, role});
        return true;
    }
    bool key(string_t& name) override {
        Level& top = stack_.back();
        // A name enters the object only when its value is placed, so finding it here means an
        // earlier member had it. With {"notes":"x","notes":"y"} the second key is recorded,
        // parsing goes on, and the tree ends up holding "y". Objects in the Other role may repeat
        // keys without being reported.
        if (top.role != Role::Other && !duplicateKey && top.value->contains(name)) {
            duplicateKey = name;
        }
        top.key = name;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        // Arrays take the Other role, so objects nested in them are not checked for repeated keys
        // either.
        stack_.push_back({place(json::array()), {}, Role::Other});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // Returning false stops the parser; the text is kept because the parser itself reports no
        // more than failure.
        error = ex.what();
        return false;
    }

  private:
    enum class Role { Manifest, Platforms, Entry, Other };
    struct Level {
        json* value;  // stays valid: nothing is added to a container's parent while it is open
        std::string key;
        Role role;
    };

    // Puts a value where the parser currently stands: as the root, at the end of the open array,
    // or under the last key of the open object. The returned pointer lets the start handlers keep
    // filling a container in place.
    json* place(json value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Level& top = stack_.back();
        if (top.value->is_array()) {
            top.value->push_back(std::move(value));
            return &top.value->back();
        }
        json& slot = (*top.value)[top.key];
        slot = std::move(value);
        return &slot;
    }
    template <class T>
    bool add(T&& value) {
        // Parentheses matter: with braces the library could take the value as a one-element array.
        place(json(std::forward<T>(value)));
        return true;
    }

    std::vector<Level> stack_;
};

// A present, non-null member; null counts as absent for optional fields.
const json* member(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent members are reported before wrong types, so a numeric "url" with no "signature" yields
// the missing-signature text. The caller supplies both texts, since the two layouts word them
// differently. The rollout is left unset for the caller to fill.
Result<PlatformEntry> readEntry(const json& object, std::string_view missingUrl,
                                std::string_view missingSignature) {
    const json* url = member(object, "url");
    if (!url)
        return fail(std::string(missingUrl));
    const json* signature = member(object, "signature");
    if (!signature)
        return fail(std::string(missingSignature));
    if (!url->is_string())
        return invalidType("url", *url, "a URL string");
    auto parsedUrl = parseUrl(url->get<std::string>());
    if (!parsedUrl)
        return fail("invalid value for `url`: " + parsedUrl.error().message);
    if (!signature->is_string())
        return invalidType("signature", *signature, "a string");
    return PlatformEntry{parsedUrl->text, signature->get<std::string>(), std::nullopt};
}

// An absent or null rollout is a success holding no value; one that is present but unreadable is
// an error.
Result<std::optional<Rollout>> readOptionalRollout(const json& object) {
    const json* value = member(object, "rollout");
    if (!value)
        return std::nullopt;
    auto rollout = readRollout(*value);
    if (!rollout)
        return std::unexpected(rollout.error());
    return *rollout;
}

}  // namespace

// A repeated key does not fail here. It travels with the tree, and readManifest turns it into an
// error.
Result<ManifestDocument> parseManifestDocument(std::span<const std::uint8_t> body) {
    DocumentBuilder builder;
    bool ok = json::sax_parse(body.begin(), body.end(), &builder);
    if (!ok || builder.error) {
        return fail("error decoding response body: " +
                    builder.error.value_or("the body is not valid JSON"));
    }
    return ManifestDocument{std::move(builder.root), std::move(builder.duplicateKey)};
}

Result<ReleaseManifest> readManifest(const ManifestDocument& document) {
    const json& root = document.json;
    if (!root.is_object())
        return invalidType("release", root, "a release object");
    if (document.duplicateKey)
        return fail("duplicate field `" + *document.duplicateKey + "`");

    ReleaseManifest manifest;
    // Looked up directly rather than through member(), so a null version is a type error and not a
    // missing field.
    auto version = root.find("version");
    if (version == root.end())
        return fail("missing field `version`");
    if (!version->is_string())
        return invalidType("version", *version, "a version string");
    auto parsed = parseVersion(stripVersionPrefix(version->get<std::string>()));
    if (!parsed)
        return fail("invalid value for `version`: " + parsed.error().message);
    manifest.version = *parsed;

    if (const json* notes = member(root, "notes")) {
        if (!notes->is_string())
            return invalidType("notes", *notes, "a string");
        manifest.notes = notes->get<std::string>();
    }
    if (const json* date = member(root, "pub_date")) {
        if (!date->is_string())
            return invalidType("pub_date", *date, "an RFC 3339 date string");
        auto when = parseRfc3339(date->get<std::string>());
        if (!when)
            return fail("invalid value for `pub_date`: " + when.error().message);
        manifest.pubDate = *when;
    }

    auto rollout = readOptionalRollout(root);
    if (!rollout)
        return std::unexpected(rollout.error());
    manifest.rollout = *rollout;

    if (const json* platforms = member(root, "platforms")) {
        if (!platforms->is_object())
            return invalidType("platforms", *platforms, "an object");
        // Set even when the object is empty, so that selectPlatform reports a missing platform
        // instead of falling back to the single entry.
        manifest.platforms.emplace();
        // Every entry is checked, not just the one this machine needs: a bad entry for another
        // platform fails the whole manifest.
        for (const auto& [key, value] : platforms->items()) {
            if (!value.is_object())
                return invalidType(key, value, "a platform entry object");
            auto entry = readEntry(value, "missing field `url`", "missing field `signature`");
            if (!entry)
                return std::unexpected(entry.error());
            auto rollout = readOptionalRollout(value);
            if (!rollout)
                return std::unexpected(rollout.error());
            entry->rollout = *rollout;
            manifest.platforms->emplace(key, *entry);
        }
    } else {
        // The dynamic form: one entry that serves every platform.
        auto entry = readEntry(root, "the `url` field was not set on the updater response",
                               "the `signature` field was not set on the updater response");
        if (!entry)
            return std::unexpected(entry.error());
        manifest.entry = *entry;
    }
    // The full document is copied, including members this reader does not look at.
    manifest.json = root;
    return manifest;
}

// Keys are tried in order and the first match wins. The single-entry layout matches at once and is
// returned under the first key. When `overridden` is set, `keys` must not be empty, because the
// error text reads its first element.
Result<std::pair<std::string, PlatformEntry>> selectPlatform(const ReleaseManifest& manifest,
                                                             const std::vector<std::string>& keys,
                                                             bool overridden) {
    for (const auto& key : keys) {
        if (!manifest.platforms)
            return std::pair{key, manifest.entry};
        auto it = manifest.platforms->find(key);
        if (it != manifest.platforms->end())
            return std::pair{key, it->second};
    }
    if (overridden) {
        return fail("the platform `" + keys.front() +
                    "` was not found in the response `platforms` object");
    }
    // Keys a and b are listed as ["a", "b"].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        list += (i ? ", \"" : "\"") + keys[i] + "\"";
    }
    list += "]";
    return fail("None of the fallback platforms `" + list +
                "` were found in the response `platforms` object");
}

}  // namespace velmora::update
