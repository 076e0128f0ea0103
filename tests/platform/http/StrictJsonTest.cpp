/*
 * Runs a table of texts through parseStrictJson and checks only whether each yields a value.
 * Whitespace around a single value is accepted, while a second value, trailing text, empty input,
 * ill-formed UTF-8 or too deep nesting is refused.
 */
#include "platform/http/StrictJson.h"

#include <gtest/gtest.h>

#include <string>

using namespace brevold;

TEST(StrictJsonTest, AcceptsOneValueAndRefusesEverythingElse) {
    // The pair pins the nesting limit from both sides: 64 open arrays parse, 65 do not.
    const std::string deep64 = std::string(64, '[') + std::string(64, ']');
    const std::string deep65 = std::string(65, '[') + std::string(65, ']');
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":[1,2,{"b":"c"}]})", true},
        {" \n{\"a\":1}\n ", true},
        {deep64, true},
        {deep65, false},
        {R"({"s":"[[[[ brackets in a string do not nest"})", true},
        {R"({"a":1}{"a":2})", false},                   // NDJSON without the newline
        {"{\"a\":1}\n{\"a\":2}\n", false},              // NDJSON
        {"data: {\"a\":1}\n\n", false},                 // an event stream
        {R"({"a":1} trailing)", false},
        {"not json", false},
        {"", false},
        {"{\"s\":\"\xC3\x28\"}", false},                // ill-formed UTF-8
        {"{\"s\":\"\xED\xA0\x80\"}", false},            // an encoded surrogate
        {"{\"s\":\"\xF0\x9F\x91\x8D\"}", true},         // a four-byte sequence
    };
    for (const Case& c : cases) {
        // Shortened to keep the deeply nested cases readable in a failure message.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(parseStrictJson(QByteArray::fromStdString(c.text)).has_value(), c.accepted);
    }
}
