#include "source.h"

#include <array>

#include "constants.h"
#include "patch.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {

namespace {

bool hasRootComponent(const JsonObject& entity) {
    const JsonValue* components = jsonMember(entity, "components");
    if (components == nullptr || !components->isArray()) return false;
    for (const JsonValue& component : components->asArray()) {
        if (component.isObject() &&
            jsonStringMember(component.asObject(), "type") == "UnitRootComponent") {
            return true;
        }
    }
    return false;
}

// The white space trimmed from game paths, as UTF-8: the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::string_view trimWhiteSpace(std::string_view s) {
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view w : kWhiteSpace) {
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                trimmed = true;
            }
        }
    }
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view w : kWhiteSpace) {
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                trimmed = true;
            }
        }
    }
    return s;
}

}  // namespace

Status validateVelmoraUnit(const JsonObject& unit, bool requireOwned) {
    const JsonValue* type = jsonMember(unit, "type");
    if (type == nullptr || !type->isString() || type->text() != "UnitDefinition") {
        return Error("type must be UnitDefinition");
    }
    const std::string name = jsonStringMember(unit, "name");
    if (name != UrnUnitName) {
        return Error("unexpected unit name: " + quoteText(name));
    }
    const JsonValue* entities = jsonMember(unit, "entities");
    if (entities == nullptr || !entities->isArray() || entities->asArray().empty()) {
        return Error("entities array missing");
    }
    bool hasOwned = false;
    bool hasRoot = false;
    for (const JsonValue& element : entities->asArray()) {
        if (!element.isObject()) continue;
        hasOwned = hasOwned || isOwnedEntity(element);
        hasRoot = hasRoot || hasRootComponent(element.asObject());
    }
    if (!hasRoot) return Error("UnitRootComponent not found");
    if (requireOwned && !hasOwned) return Error("owned VFX templates not found");
    return okStatus();
}

std::string normalizeGamePath(std::string_view p) {
    std::string path(trimWhiteSpace(p));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return toLowerUTF8(path);
}

}  // namespace trv
