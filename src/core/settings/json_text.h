#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vintrell {

using json = nlohmann::ordered_json;

// Reading and writing the JSON files the launcher rewrites (config.json, an instance's
// configuration document) so that what the launcher does not change comes back as it was:
// members keep their order, and every number keeps the text it was read with.
//
// A number whose text the library would write differently (beyond 64 bits, an exponent,
// "-0", "1.50") is held as a raw number: a json binary value with a subtype of our own
// that carries the original text, which dump() writes back unchanged. Readers that expect
// a number see no number there and use their default; nothing the launcher reads is such
// a number in practice.
namespace json_text {

// Documents nested deeper than this are refused when read and when written: a
// hand-made or hostile file must not exhaust the stack of a recursive walk.
constexpr int MAX_DEPTH = 512;

// Parses a whole JSON text. Nothing (and the reason in `error`, when given) for invalid
// JSON or nesting deeper than MAX_DEPTH.
std::optional<json> parse(std::string_view text, std::string* error = nullptr);

// Writes `value` in the library's layout with `indent` spaces per level (one member or
// element per line, ": " after keys, "{}" and "[]" for empty containers), raw numbers
// as their text. Throws std::runtime_error for nesting deeper than MAX_DEPTH, and the
// library's type_error for invalid UTF-8 when `handler` is strict.
std::string dump(const json& value, int indent, bool ensure_ascii,
                 json::error_handler_t handler = json::error_handler_t::strict);

// A raw number holding `text` (which must be a valid JSON number).
json raw_number(const std::string& text);

// The text of a raw number; nothing for every other value.
std::optional<std::string> raw_number_text(const json& value);

}  // namespace json_text

}  // namespace vintrell
