#pragma once
// The installer source: the structural check of a urn unit, the game path form used for every
// comparison of game paths, and the loading and verification of the source folder next to the
// executable (contract files, fingerprint, owned templates and the patch contract).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"
#include "models.h"

namespace trv {

/// Checks that `unit` is the urn unit with a root component and, with `requireOwned`, with at
/// least one owned entity. The first failed check decides the error.
Status validateVelmoraUnit(const JsonObject& unit, bool requireOwned);

/// `p` without leading and trailing white space, with `\` turned into `/`, in lower case.
std::string normalizeGamePath(std::string_view p);

/// The files every source must hold, relative to its root with '/' separators, distinct and in
/// ascending byte order.
std::vector<std::string> sourceContractPaths();

/// One fingerprint line: "<contract path>|<bytes read>|<hash text>".
std::string sourceFingerprintLine(std::string_view contractPath, uint64_t bytes,
                                  std::string_view hash);
/// The hash text of `lines` sorted ascending and joined with single line feeds.
std::string sourceFingerprint(std::vector<std::string> lines);

/// The verified source under `root`, or the first failure.
Result<SourceModel> LoadAndVerifySource(std::string_view root);

/// Verifies `model.Root` again in full; fails unless it still verifies with the same
/// fingerprint.
Status RecheckSourceFingerprint(const SourceModel& model);

/// The owned templates of a default unit, in entity order, and their particle paths as written.
struct OwnedTemplates {
    std::vector<JsonObject> MarkerTemplates;
    std::vector<JsonObject> BeamTemplates;
    std::string MarkerParticle;
    std::string BeamParticle;
};

/// Deep copies of the unit's 1 marker and 7 beam entities; each must play the expected particle
/// (compared as game paths).
Result<OwnedTemplates> extractOwnedTemplates(const JsonObject& unit);

/// The "filename" of the entity's first "VfxDefinitionComponent".
Result<std::string> entityVFXFilename(const JsonObject& ent);

/// Fails unless `model.DefaultUnit` equals the vanilla unit patched with all options, both
/// written in the JSON output form.
Status verifyDefaultEqualsContract(const SourceModel& model);

}  // namespace trv
