/*
 * Converts window-state tables to and from JSON text, and finds the folder that holds an
 * application's settings. Reading is driven by the JSON parser's callbacks: a key or an array
 * position selects a field, the scalar that follows is range-checked and stored in a record being
 * built, and the closing bracket moves that record into the table. A callback that returns false
 * stops the parse and the whole text is refused, so callers get no partial table. Writing produces
 * only the object form, though reading accepts arrays too.
 */
#include "services/window_state_file.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/start_environment.hpp"

namespace velmora::services {
namespace {

// An index into this list is the field number used throughout: typeOf() splits the range at 2 and
// 6, assign() switches on it, and the array form is read in this order. Reordering or adding a
// name means changing those, the serializer and the size of seen_ together.
constexpr std::array<std::string_view, 10> kFields = {
    "width",  "height",    "x",       "y",         "prev_x",
    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

enum class FieldType { Unsigned32, Signed32, Boolean };

// Sizes (0 and 1) are unsigned, positions (2 to 5) signed because a window may lie left of or
// above the origin, and the rest (6 to 9) are flags.
FieldType typeOf(std::size_t field) {
    if (field < 2)
        return FieldType::Unsigned32;
    if (field < 6)
        return FieldType::Signed32;
    return FieldType::Boolean;
}

// Scalars arrive as a 64-bit integer plus a note of whether they were booleans, so true is not
// taken for a width of 1, nor 1 for a flag. For example, -1 fits x but not width.
bool fits(FieldType type, bool isBoolean, std::int64_t value) {
    switch (type) {
        case FieldType::Boolean:
            return isBoolean;
        case FieldType::Unsigned32:
            return !isBoolean && value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
        case FieldType::Signed32:
            return !isBoolean && value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
    }
    return false;
}

// Call only after fits() has accepted the value; that check is what makes these narrowing casts
// lossless.
void assign(WindowStateRecord& r, std::size_t field, std::int64_t value) {
    switch (field) {
        case 0:
            r.width = static_cast<std::uint32_t>(value);
            break;
        case 1:
            r.height = static_cast<std::uint32_t>(value);
            break;
        case 2:
            r.x = static_cast<std::int32_t>(value);
            break;
        case 3:
            r.y = static_cast<std::int32_t>(value);
            break;
        case 4:
            r.prev_x = static_cast<std::int32_t>(value);
            break;
        case 5:
            r.prev_y = static_cast<std::int32_t>(value);
            break;
        case 6:
            r.maximized = value != 0;
            break;
        case 7:
            r.visible = value != 0;
            break;
        case 8:
            r.decorated = value != 0;
            break;
        case 9:
            r.fullscreen = value != 0;
            break;
    }
}

// Reads the file straight into the table as the parser reports it, so a
// duplicated key is seen (a DOM would keep only one of them) and anything
// off the expected shape stops the parse at once.
class StrictStateReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    WindowStateTable table;

    bool null() override { return false; }
    bool boolean(bool value) override { return scalar(true, value ? 1 : 0); }
    bool number_integer(number_integer_t value) override { return scalar(false, value); }
    // The parser reports non-negative integers here and negative ones through number_integer. The
    // limit must be tested before the cast: 18446744073709551615 would become -1 and pass as a
    // valid x.
    bool number_unsigned(number_unsigned_t value) override {
        return value <= std::numeric_limits<std::uint32_t>::max() &&
               scalar(false, static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }

    // Depth is 0 outside the root, 1 among the labels and 2 inside a record. Nothing may nest
    // deeper, so an object within a record is refused.
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            return ++depth_, true;
        if (depth_ == 1 && label_)
            return beginRecord(false);
        return false;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            if (table.contains(name))
                return false;
            label_ = name;
            // A record under an over-long label is still checked in full, and a fault in it
            // refuses the file; endRecord() just does not store it. The size counts bytes, not
            // characters.
            keep_ = name.size() <= kMaxWindowLabelBytes;
            return true;
        }
        if (depth_ != 2 || inArray_)
            return false;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i] == name) {
                // The field was marked when its first value was stored, so a second "width" in the
                // same record ends the parse here.
                if (seen_[i])
                    return false;
                current_ = i;
                return true;
            }
        }
        return false;
    }
    bool end_object() override {
        if (depth_ == 1)
            return --depth_, true;
        if (depth_ == 2 && !inArray_)
            return endRecord();
        return false;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && label_)
            return beginRecord(true);
        return false;
    }
    bool end_array() override { return depth_ == 2 && inArray_ && endRecord(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // The field the next scalar belongs to. There is none for a bare value directly under a label,
    // or for an eleventh array element, and scalar() then refuses the value.
    std::optional<std::size_t> field() const {
        if (depth_ != 2)
            return std::nullopt;
        if (inArray_)
            return index_ < kFields.size() ? std::optional(index_) : std::nullopt;
        return current_;
    }

    bool scalar(bool isBoolean, std::int64_t value) {
        auto f = field();
        if (!f || !fits(typeOf(*f), isBoolean, value))
            return false;
        assign(record_, *f, value);
        seen_[*f] = true;
        if (inArray_) {
            ++index_;
        } else {
            // Each value uses up its key, while in an array the index moves on instead.
            current_.reset();
        }
        return true;
    }

    // Resets everything belonging to one record, so no field or mark carries over from the
    // previous label.
    bool beginRecord(bool array) {
        depth_ = 2;
        inArray_ = array;
        index_ = 0;
        current_.reset();
        seen_.fill(false);
        record_ = {};
        return true;
    }

    // Closes either form of record. All ten marks must be set, so an array of nine values or an
    // object lacking one key refuses the file.
    bool endRecord() {
        for (bool s : seen_) {
            if (!s)
                return false;
        }
        if (keep_)
            table.emplace(*label_, record_);
        label_.reset();
        depth_ = 1;
        return true;
    }

    int depth_ = 0;
    bool inArray_ = false;
    std::size_t index_ = 0;
    std::optional<std::size_t> current_;
    std::optional<std::string> label_;
    bool keep_ = true;
    std::array<bool, 10> seen_{};
    WindowStateRecord record_;
};

}  // namespace

std::string serializeWindowStates(const WindowStateTable& table) {
    // ordered_json keeps members in insertion order; the plain json type would sort them by name.
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    for (const auto& [label, r] : table) {
        nlohmann::ordered_json record;
        record["width"] = r.width;
        record["height"] = r.height;
        record["x"] = r.x;
        record["y"] = r.y;
        record["prev_x"] = r.prev_x;
        record["prev_y"] = r.prev_y;
        record["maximized"] = r.maximized;
        record["visible"] = r.visible;
        record["decorated"] = r.decorated;
        record["fullscreen"] = r.fullscreen;
        root[label] = std::move(record);
    }
    return root.dump(2);
}

Result<WindowStateTable> parseWindowStates(std::string_view text) {
    StrictStateReader reader;
    // The last argument makes the parser reject anything but whitespace after the closing brace.
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) {
        return fail("the window-state file is not in the expected form");
    }
    return std::move(reader.table);
}

// Only works out the path and creates nothing. With no usable XDG_CONFIG_HOME, a HOME of
// "/home/user" and the identifier "app" give "/home/user/.config/app".
Result<std::filesystem::path> appConfigDir(std::string_view identifier) {
    std::filesystem::path base;
    // Relative values are to be ignored, as the XDG rules say.
    if (const char* config = startEnv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else {
        const char* home = startEnv("HOME");
        // An empty HOME counts as unset; the user's entry in the password database is then the
        // last resort.
        if (!home || !*home) {
            const passwd* entry = ::getpwuid(::getuid());
            home = entry ? entry->pw_dir : nullptr;
        }
        if (!home || !*home)
            return fail("no home folder");
        base = std::filesystem::path(home) / ".config";
    }
    return base / identifier;
}

}  // namespace velmora::services
