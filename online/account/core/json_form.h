#pragma once
// JSON and form helpers shared by every request of the online account.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvanta::online {

using FormFields = std::map<std::string, std::string>;
using JsonObject = nlohmann::json;

// A JSON object parsed from the bytes; none for empty text, invalid JSON or a
// top level that is not an object.
std::optional<JsonObject> parse_object(const std::string& text);
// A string unchanged, a number as its decimal text (true as "1"); none for
// null, arrays, objects and missing keys.
std::optional<std::string> dict_string(const JsonObject& object, const std::string& key);
std::optional<std::string> dict_string(const std::optional<JsonObject>& object, const std::string& key);
// A number's integer part, or the integer a string's leading digits spell;
// the default for anything else.
int32_t dict_int(const JsonObject& object, const std::string& key, int32_t fallback);
int32_t dict_int(const std::optional<JsonObject>& object, const std::string& key, int32_t fallback);
// The JSON value's text as dict_string makes it, for a value already in hand.
std::optional<std::string> json_text(const JsonObject& value);
std::string to_std(const std::optional<std::string>& text);

// Pairs in ascending byte order of their keys, "key=value" joined by "&".
std::string form_encode(const FormFields& fields);
// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX; invalid UTF-8 gives "".
std::string url_component_encode(const std::string& text);
// The fields of an application/x-www-form-urlencoded body ("+" is a blank).
FormFields form_decode(const std::string& body);

bool is_valid_utf8(const std::string& text);

}  // namespace orvanta::online
