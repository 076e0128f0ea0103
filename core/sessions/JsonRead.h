/*
 * Checks the kind of a JSON value before converting it, so a bad record ends in a DecodingError
 * that names the member instead of a library exception or a silent conversion. A caller first
 * passes a value through object, then fetches members with required or optional, and hands each
 * result to a typed reader together with its key. The key given to a typed reader serves only the
 * error text.
 */
#pragma once

// Strict readers for the session's JSON records: a required member that is missing, or any
// member of the wrong kind, throws DecodingError; a null optional member reads as absent.

#include "core/sessions/SessionErrors.h"
#include "platform/uuid/Uuid.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace brevold::json {

inline const nlohmann::json& object(const nlohmann::json& value, const char* what) {
    if (!value.is_object())
        throw DecodingError(std::string(what) + " is not an object");
    return value;
}

// The result refers into the given object, so it is usable only while that document lives
// unchanged. An explicit null counts as missing here.
inline const nlohmann::json& required(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw DecodingError(std::string("missing member \"") + key + "\"");
    return *it;
}

// Returns a pointer so that absence needs no exception; it points into the document and must not
// outlive it.
inline const nlohmann::json* optional(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

inline std::string string(const nlohmann::json& value, const char* key) {
    if (!value.is_string())
        throw DecodingError(std::string("\"") + key + "\" is not a string");
    return value.get<std::string>();
}

inline bool boolean(const nlohmann::json& value, const char* key) {
    if (!value.is_boolean())
        throw DecodingError(std::string("\"") + key + "\" is not a boolean");
    return value.get<bool>();
}

inline std::int64_t int64(const nlohmann::json& value, const char* key) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values,
    // and converting those directly would wrap: 9223372036854775808 would turn negative. A
    // fraction such as 1.0 is neither kind and is refused.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            throw DecodingError(std::string("\"") + key + "\" does not fit 64 bits");
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    throw DecodingError(std::string("\"") + key + "\" is not an integer");
}

inline std::uint64_t uint64(const nlohmann::json& value, const char* key) {
    // The parser stores an integer without a minus sign as unsigned, so -1 and 1.5 both fail this
    // test.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    throw DecodingError(std::string("\"") + key + "\" is not a non-negative integer");
}

inline double number(const nlohmann::json& value, const char* key) {
    if (!value.is_number())
        throw DecodingError(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

inline Uuid uuid(const nlohmann::json& value, const char* key) {
    auto parsed = Uuid::fromString(string(value, key));
    if (!parsed)
        throw DecodingError(std::string("\"") + key + "\" is not a UUID");
    return *parsed;
}

} // namespace brevold::json
