#pragma once
// The installer's fixed names, paths, prefixes and file lists.

#include <array>
#include <string_view>

namespace trv {

inline constexpr std::string_view InstallerName = "Toravin - Velmora 표식 자동 인스톨러";
inline constexpr std::string_view InstallerVersion = "1.0.1";
inline constexpr std::string_view ModDisplayName = "Toravin - Velmora 표식";
inline constexpr std::string_view ModDisplayVersion = "1.0.1";
inline constexpr std::string_view InstallerFamily = "toravin.d2r.velmora-marker";
inline constexpr std::string_view WindowClassName = "ToravinVelmoraInstallerWindow";
inline constexpr std::string_view SingleInstanceMutexName =
    "Local\\Toravin.VelmoraMarker.Installer";
inline constexpr std::string_view TargetMutexPrefix = "Local\\Toravin.D2RDataTarget.";
inline constexpr std::string_view FirstInstallModFolder = "Toravin";
inline constexpr std::string_view FirstInstallMPQFolder = "Toravin.mpq";
inline constexpr std::string_view SharedUnitRelPath =
    "hd/objects/destructibles/ice_cave_evil_urn.json";
inline constexpr std::string_view SourceDefaultUnitRelPath =
    "data/hd/objects/destructibles/ice_cave_evil_urn.json";
inline constexpr std::string_view SourceVanillaUnitRelPath =
    "installer_sources/vanilla/hd/objects/destructibles/ice_cave_evil_urn.json";
inline constexpr std::string_view ModInfoFileName = "modinfo.json";
inline constexpr std::array<std::string_view, 2> SkullAssetRelPaths = {
    "hd/velmora_marker/particles/velmora.particles",
    "hd/velmora_marker/textures/velmora.texture",
};
inline constexpr std::array<std::string_view, 3> BeamAssetRelPaths = {
    "hd/vfx/colorlight/drop_light_red2.particles",
    "hd/vfx/colorlight/red2.texture",
    "hd/vfx/colorlight/color_light.texture",
};
inline constexpr std::string_view UrnUnitName = "ice_cave_evil_urn";
inline constexpr std::string_view MarkerTemplatePrefix = "toravin_velmora_marker_";
inline constexpr std::string_view BeamTemplatePrefix = "toravin_velmora_beam_";
inline constexpr std::string_view ExpectedMarkerParticle =
    "data/hd/velmora_marker/particles/velmora.particles";
inline constexpr std::string_view ExpectedBeamParticle =
    "data/hd/vfx/colorlight/drop_light_red2.particles";
inline constexpr std::string_view BackupsFolderName = "backups";

// Further fixed names used by single concerns.
inline constexpr std::string_view DataFolderName = "data";
inline constexpr std::string_view MPQFolderSuffix = ".mpq";
inline constexpr std::string_view ModsFolderName = "mods";
inline constexpr std::string_view ManifestFileName = "manifest.json";
inline constexpr std::string_view BackupCompleteMarker = "BACKUP_COMPLETE.txt";
inline constexpr std::string_view BackupIncompleteMarker = "BACKUP_INCOMPLETE.txt";
inline constexpr std::string_view BackupFilesFolder = "files";
inline constexpr int ManifestVersion = 1;
inline constexpr std::string_view BackupKindBeforeInstall = "BeforeInstall";
inline constexpr std::string_view BackupKindBeforeRestore = "BeforeRestore";
inline constexpr std::string_view FailureLogSuffix = "_INSTALL_FAILED.log";
inline constexpr std::string_view TempSuffix = ".trv_installer_tmp";
inline constexpr std::string_view OldSuffix = ".trv_installer_old";
inline constexpr std::string_view GameExeName = "D2R.exe";
inline constexpr std::string_view GameLauncherExeName = "Diablo II Resurrected Launcher.exe";

}  // namespace trv
