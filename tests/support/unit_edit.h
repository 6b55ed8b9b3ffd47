#pragma once
// Reaching into a parsed urn unit in tests that change one on purpose.

#include <gtest/gtest.h>

#include <string_view>

#include "json.h"

namespace trv::test {

inline JsonArray& entitiesOf(JsonObject& unit) {
    return unit.at("entities").asArray();
}

/// The entity named `name`; records a test failure when there is none.
inline JsonObject& entityNamed(JsonObject& unit, std::string_view name) {
    for (JsonValue& e : entitiesOf(unit)) {
        if (e.isObject() && jsonStringMember(e.asObject(), "name") == name) return e.asObject();
    }
    ADD_FAILURE() << "no entity " << name;
    static JsonObject none;
    return none;
}

}  // namespace trv::test
