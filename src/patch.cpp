#include "patch.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "constants.h"
#include "source.h"
#include "util.h"

namespace trv {

namespace {

constexpr uint64_t kIdModulus = uint64_t{1} << 32;

// A decimal integer of digits only whose value is below 2^64.
std::optional<uint64_t> parseDecimalId(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

const JsonArray* entityComponents(const JsonObject& entity) {
    const JsonValue* components = jsonMember(entity, "components");
    return components != nullptr && components->isArray() ? &components->asArray() : nullptr;
}

JsonArray* entityComponents(JsonObject& entity) {
    return const_cast<JsonArray*>(entityComponents(std::as_const(entity)));
}

bool entityNameHasPrefix(const JsonValue& element, std::string_view prefix) {
    if (!element.isObject()) return false;
    const JsonValue* name = jsonMember(element.asObject(), "name");
    return name != nullptr && name->isString() && name->text().starts_with(prefix);
}

bool isOwnedEntity(const JsonValue& element) {
    return entityNameHasPrefix(element, MarkerTemplatePrefix) ||
           entityNameHasPrefix(element, BeamTemplatePrefix);
}

Result<JsonObject> ApplyPatch(const JsonObject& base, const SourceModel& source,
                              const InstallOptions& opts) {
    Result<JsonObject> copy = cloneMap(base);
    if (!copy.ok()) return copy.error();
    JsonObject unit = std::move(copy).value();
    if (Status valid = validateVelmoraUnit(unit, false); !valid.ok()) return valid.error();

    // Owned entities go whatever the options are; validation guarantees an "entities" array.
    bool removedMarker = false;
    JsonArray& entities = jsonMember(unit, "entities")->asArray();
    JsonArray kept;
    kept.reserve(entities.size());
    for (JsonValue& element : entities) {
        if (entityNameHasPrefix(element, MarkerTemplatePrefix)) {
            removedMarker = true;
        } else if (!entityNameHasPrefix(element, BeamTemplatePrefix)) {
            kept.push_back(std::move(element));
        }
    }
    entities = std::move(kept);

    if (opts.SkullMarker) {
        ensureParticleDependency(unit, source.MarkerParticlePath);
        if (Status s = appendTemplatesWithSafeIDs(unit, source.MarkerTemplates); !s.ok()) {
            return s.error();
        }
    } else if (removedMarker) {
        removeParticleDependencyIfUnused(unit, source.MarkerParticlePath);
    }

    // With the red beam off the beam particle's entry stays, even when beams were removed.
    if (opts.RedBeam) {
        ensureParticleDependency(unit, source.BeamParticlePath);
        if (Status s = appendTemplatesWithSafeIDs(unit, source.BeamTemplates); !s.ok()) {
            return s.error();
        }
    }

    if (opts.HideOpened) {
        if (Status s = setHideOpenedTrue(unit); !s.ok()) return s.error();
    }
    return unit;
}

void ensureParticleDependency(JsonObject& unit, std::string_view particle) {
    JsonValue& deps = unit["dependencies"];
    if (!deps.isObject()) deps = JsonValue(JsonObject{});
    // A "particles" member of another kind counts as an empty list and is replaced.
    JsonValue& particles = deps.asObject()["particles"];
    if (!particles.isArray()) particles = JsonValue(JsonArray{});

    const std::string wanted = normalizeGamePath(particle);
    for (const JsonValue& entry : particles.asArray()) {
        if (entry.isObject() &&
            normalizeGamePath(jsonStringMember(entry.asObject(), "path")) == wanted) {
            return;
        }
    }
    particles.asArray().push_back(
        JsonValue(JsonObject{{"path", JsonValue::string(std::string(particle))}}));
}

void removeParticleDependencyIfUnused(JsonObject& unit, std::string_view particle) {
    if (entityTreeReferencesParticle(unit, particle)) return;
    JsonValue* deps = jsonMember(unit, "dependencies");
    if (deps == nullptr || !deps->isObject()) return;
    JsonObject& depsObj = deps->asObject();

    const std::string unwanted = normalizeGamePath(particle);
    JsonArray kept;
    if (JsonValue* particles = jsonMember(depsObj, "particles");
        particles != nullptr && particles->isArray()) {
        for (JsonValue& entry : particles->asArray()) {
            if (entry.isObject() &&
                normalizeGamePath(jsonStringMember(entry.asObject(), "path")) == unwanted) {
                continue;
            }
            kept.push_back(std::move(entry));
        }
    }
    depsObj["particles"] = JsonValue(std::move(kept));
}

bool entityTreeReferencesParticle(const JsonObject& unit, std::string_view particle) {
    const JsonValue* entities = jsonMember(unit, "entities");
    if (entities == nullptr || !entities->isArray()) return false;
    const std::string wanted = normalizeGamePath(particle);
    for (const JsonValue& element : entities->asArray()) {
        if (!element.isObject()) continue;
        const JsonArray* components = entityComponents(element.asObject());
        if (components == nullptr) continue;
        for (const JsonValue& component : *components) {
            if (component.isObject() &&
                normalizeGamePath(jsonStringMember(component.asObject(), "filename")) == wanted) {
                return true;
            }
        }
    }
    return false;
}

Status appendTemplatesWithSafeIDs(JsonObject& unit, const std::vector<JsonObject>& templates) {
    JsonValue* entities = jsonMember(unit, "entities");
    const bool isList = entities != nullptr && entities->isArray();

    std::unordered_set<uint64_t> used;
    if (isList) {
        for (const JsonValue& element : entities->asArray()) {
            if (!element.isObject()) continue;
            if (std::optional<uint64_t> id = entityID(element.asObject())) used.insert(*id);
        }
    }

    // The copies are made apart so that a failure leaves "entities" as it was.
    JsonArray added;
    added.reserve(templates.size());
    for (const JsonObject& tmpl : templates) {
        Result<JsonObject> copy = cloneMap(tmpl);
        if (!copy.ok()) return copy.error();
        std::optional<uint64_t> id = entityID(*copy);
        if (!id) return Error("owned template missing numeric id");
        uint64_t candidate = *id;
        while (used.contains(candidate)) candidate = (candidate + 1) % kIdModulus;
        copy->insert_or_assign("id", JsonValue::number(candidate));
        used.insert(candidate);
        added.push_back(JsonValue(std::move(copy).value()));
    }

    if (!isList) {
        unit.insert_or_assign("entities", JsonValue(std::move(added)));
        return okStatus();
    }
    JsonArray& list = entities->asArray();
    for (JsonValue& element : added) list.push_back(std::move(element));
    return okStatus();
}

std::optional<uint64_t> entityID(const JsonObject& ent) {
    const JsonValue* id = jsonMember(ent, "id");
    if (id == nullptr || !id->isNumber()) return std::nullopt;
    return parseDecimalId(id->text());
}

Status setHideOpenedTrue(JsonObject& unit) {
    JsonValue* entities = jsonMember(unit, "entities");
    if (entities != nullptr && entities->isArray()) {
        for (JsonValue& element : entities->asArray()) {
            if (!element.isObject()) continue;
            JsonArray* components = entityComponents(element.asObject());
            if (components == nullptr) continue;
            for (JsonValue& component : *components) {
                if (!component.isObject()) continue;
                JsonObject& obj = component.asObject();
                if (jsonStringMember(obj, "type") == "UnitRootComponent") {
                    obj.insert_or_assign("hideAllMeshWhenInOpenedMode", JsonValue::boolean(true));
                    return okStatus();
                }
            }
        }
    }
    return Error("UnitRootComponent not found while applying hide-opened option");
}

bool currentHasOwnedEntities(const JsonObject& unit) {
    const JsonValue* entities = jsonMember(unit, "entities");
    if (entities == nullptr || !entities->isArray()) return false;
    for (const JsonValue& element : entities->asArray()) {
        if (isOwnedEntity(element)) return true;
    }
    return false;
}

}  // namespace trv
