#include "core/settings/json_text.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace vintrell::json_text {

namespace {

// Marks the binary values that are raw numbers ("NUM"); the JSON reader never makes
// binary values of its own.
constexpr std::uint64_t RAW_NUMBER_SUBTYPE = 0x4e554d;

std::string depth_error() { return "JSON nested deeper than " + std::to_string(MAX_DEPTH) + " levels"; }

// Builds the document from the parser's events, keeping number texts and refusing deep
// nesting before anything deep is built. Duplicate keys behave as in the library's own
// reader: the last value wins, in the place of the first.
class Builder {
public:
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit Builder(json& root) : root_(root) {}

    std::string error;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    // The reader hands over whole numbers without their text. A whole number in range
    // has one spelling, except "-0": it is the only text the reader turns into the signed
    // zero (an unsigned "0" arrives through number_unsigned).
    bool number_integer(json::number_integer_t value) { return add(value == 0 ? raw_number("-0") : json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    // Fractions, exponents and whole numbers beyond 64 bits arrive here with their text.
    bool number_float(json::number_float_t value, const string_t& text) {
        json number(value);
        return add(number.dump() == text ? std::move(number) : raw_number(text));
    }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        member_ = &(*stack_.back())[name];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        error = ex.what();
        return false;
    }

private:
    // Places a value in the container being read, or as the whole document.
    json* place(json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *stack_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool add(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json::value_t type) {
        if (stack_.size() >= static_cast<std::size_t>(MAX_DEPTH)) {
            error = depth_error();
            return false;
        }
        stack_.push_back(place(json(type)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> stack_;  // the containers being read, innermost last
    json* member_ = nullptr;    // the object member whose value comes next
};

struct Style {
    int indent;
    bool ensure_ascii;
    json::error_handler_t handler;
};

// The library's pretty layout, written by hand only so that raw numbers can go out as
// their text; strings, numbers and literals are still written by the library.
void write(std::string& out, const json& value, const Style& style, int level) {
    const bool object = value.is_object();
    if (!object && !value.is_array()) {
        if (const auto raw = raw_number_text(value))
            out += *raw;
        else
            out += value.dump(-1, ' ', style.ensure_ascii, style.handler);
        return;
    }
    if (level >= MAX_DEPTH) throw std::runtime_error(depth_error());
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? "{\n" : "[\n";
    const std::string inner(static_cast<std::size_t>(style.indent) * static_cast<std::size_t>(level + 1), ' ');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        out += inner;
        if (object) {
            out += json(it.key()).dump(-1, ' ', style.ensure_ascii, style.handler);
            out += ": ";
        }
        write(out, it.value(), style, level + 1);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(style.indent) * static_cast<std::size_t>(level), ' ');
    out += object ? '}' : ']';
}

}  // namespace

std::optional<json> parse(std::string_view text, std::string* error) {
    json root;
    Builder builder(root);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        if (error) *error = builder.error;
        return std::nullopt;
    }
    return root;
}

std::string dump(const json& value, int indent, bool ensure_ascii, json::error_handler_t handler) {
    std::string out;
    write(out, value, Style{indent < 0 ? 0 : indent, ensure_ascii, handler}, 0);
    return out;
}

json raw_number(const std::string& text) {
    return json::binary(json::binary_t::container_type(text.begin(), text.end()), RAW_NUMBER_SUBTYPE);
}

std::optional<std::string> raw_number_text(const json& value) {
    if (!value.is_binary()) return std::nullopt;
    const json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != RAW_NUMBER_SUBTYPE) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vintrell::json_text
