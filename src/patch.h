#pragma once
// The urn unit patch engine: removes the installer's owned entities from a urn unit, puts back
// the source's marker and beam templates with free entity ids, keeps the particle dependencies
// in step and optionally makes the urn hide its mesh once opened. Everything not owned is
// carried through untouched, and patching a result again with the same options changes nothing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"
#include "models.h"

namespace trv {

/// The unit that `opts` ask for, made from a deep copy of `base`; `base` and `source` are not
/// modified.
Result<JsonObject> ApplyPatch(const JsonObject& base, const SourceModel& source,
                              const InstallOptions& opts);

/// Makes sure "dependencies"."particles" holds an entry for `particle` (compared as game paths);
/// a missing entry is appended with `particle` written unchanged.
void ensureParticleDependency(JsonObject& unit, std::string_view particle);

/// Drops every "particles" entry for `particle` unless a component still plays it; leaves an
/// empty "particles" array in a "dependencies" object that had none.
void removeParticleDependencyIfUnused(JsonObject& unit, std::string_view particle);

/// The entity's "components" array, or nullptr when it has none or it is not an array.
const JsonArray* entityComponents(const JsonObject& entity);
JsonArray* entityComponents(JsonObject& entity);

/// Whether a component of a top-level entity has a "filename" equal to `particle` as game paths.
bool entityTreeReferencesParticle(const JsonObject& unit, std::string_view particle);

/// Appends deep copies of `templates` to "entities", each keeping its id unless that id is used,
/// else taking the next free id (successor modulo 2^32). On failure "entities" is unchanged.
Status appendTemplatesWithSafeIDs(JsonObject& unit, const std::vector<JsonObject>& templates);

/// The entity's "id" when it is a number written with decimal digits only and below 2^64.
std::optional<uint64_t> entityID(const JsonObject& ent);

/// Sets "hideAllMeshWhenInOpenedMode" to true on the first "UnitRootComponent" in entity order.
Status setHideOpenedTrue(JsonObject& unit);

/// Whether "entities" holds an entity named with the marker or the beam prefix.
bool currentHasOwnedEntities(const JsonObject& unit);

/// Whether `element` is an entity object whose "name" text begins with `prefix` (exact bytes).
bool entityNameHasPrefix(const JsonValue& element, std::string_view prefix);
/// Whether `element` is an entity object named with the marker or the beam prefix.
bool isOwnedEntity(const JsonValue& element);

}  // namespace trv
