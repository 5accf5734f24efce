// The cabinet record shared by the planning pass, the extraction and the removal: the zdCabinet table
// as the planning reads it, the registry layout below the main key (machine copy below
// HKEY_LOCAL_MACHINE, user copy below HKEY_CURRENT_USER) and the hand-off of the main key path to the
// deferred actions. The immediate and the deferred actions meet only here, so every name they share is
// spelled once in this header.
#pragma once

#include <cstdio>
#include <string>

// Formatted with FormatText right before use; the result is the main key path in both hives.
inline constexpr const char* MAIN_KEY_TEMPLATE =
    "Software\\[Manufacturer]\\[VELDREGPRODUCTNAME]\\[VELDVERSION]\\[VELDCOOKIE]\\moxCabinet";

// The query order (label, then folder) keeps the cabinets of one disk together; it is the order of
// planning, numbering and extraction.
inline constexpr const char* CABINET_QUERY =
    "SELECT `Cabinet`,`FeatureAssoc`,`VolumeLabel`,`Source`,`Directory_`,`CostComponent`,`DiskPrompt` "
    "FROM `zdCabinet` ORDER BY `VolumeLabel`,`Directory_`";
// A cabinet's weight on the progress bar is the ReserveLocal figure of the first ReserveCost row of
// its cost component; the table is read once for all cabinets.
inline constexpr const char* RESERVE_COST_QUERY = "SELECT `Component_`,`ReserveLocal` FROM `ReserveCost`";

// Fields of a CABINET_QUERY record, all read as text.
enum CabinetField : unsigned {
  FIELD_CABINET = 1,
  FIELD_FEATURE_ASSOC = 2,
  FIELD_VOLUME_LABEL = 3,
  FIELD_SOURCE = 4,
  FIELD_DIRECTORY = 5,
  FIELD_COST_COMPONENT = 6,
  FIELD_DISK_PROMPT = 7,
};

// Values of the main key (REG_SZ).
inline constexpr const char* VALUE_SOURCE_DIR = "SourceDir";
inline constexpr const char* VALUE_USER_DATA_CACHE = "UserDataCache";
inline constexpr const char* VALUE_DISK_PROMPT = "DiskPrompt";  // also a cabinet key value
inline constexpr const char* VALUE_DEPLOYMENT = "Deployment";
inline constexpr const char* VALUE_SELECTED_SERVER = "SelectedServer";
inline constexpr const char* VALUE_SELECTED_CLIENT = "SelectedClient";
inline constexpr const char* VALUE_DISK1_PROMPT = "Disk1Prompt";
inline constexpr const char* VALUE_DISK1_LABEL = "Disk1Label";

// Subkeys of the main key; "CabFiles" and "PatchFolders" exist only in the user copy.
inline constexpr const char* KEY_DIRECTORIES = "Directories";
inline constexpr const char* KEY_CAB_FILES = "CabFiles";
inline constexpr const char* KEY_PATCH_FOLDERS = "PatchFolders";
// Below each cabinet key: one empty REG_SZ value per extracted file, named by its full target path.
inline constexpr const char* KEY_FILES = "Files";

// Values of a cabinet key (below "CabFiles", named by the cabinet); all REG_SZ except "Cost".
inline constexpr const char* VALUE_CAB_NAME = "CabName";
inline constexpr const char* VALUE_ACTION = "Action";
inline constexpr const char* VALUE_FEATURE_ASSOCIATION = "FeatureAssociation";
inline constexpr const char* VALUE_DISK_LABEL = "DiskLabel";
inline constexpr const char* VALUE_SOURCE = "Source";
inline constexpr const char* VALUE_FOLDER = "Folder";  // names a value of "Directories"
inline constexpr const char* VALUE_COST = "Cost";      // REG_DWORD: ReserveLocal of the cost component
inline constexpr const char* VALUE_PRESELECT = "Preselect";
inline constexpr const char* VALUE_PATCHING = "Patching";  // only ever "True", never removed

// Words of "Action". Stored words are compared exactly and case-sensitively.
inline constexpr const char* ACTION_EXTRACT = "Extract";
inline constexpr const char* ACTION_REMOVE = "Remove";
inline constexpr const char* ACTION_NULL = "Null";

// Words of "Preselect". In deployment mode a "Server" cabinet is never extracted.
inline constexpr const char* PRESELECT_SERVER = "Server";
inline constexpr const char* PRESELECT_CLIENT = "Client";
inline constexpr const char* PRESELECT_NULL = "Null";

inline constexpr const char* WORD_TRUE = "True";
inline constexpr const char* WORD_FALSE = "False";

// Installer properties that feed the record.
inline constexpr const char* PROPERTY_SERVER_PRESELECTED = "ZATPRESELECTED";
inline constexpr const char* PROPERTY_CLIENT_PRESELECTED = "SUPRESELECTED";
inline constexpr const char* PROPERTY_NO_OVERWRITE = "SUNOOVERWRITE";
inline constexpr const char* CONDITION_DEPLOYMENT = "ZAT_DEPLOYMENT";
inline constexpr const char* CONDITION_SECONDARY_INSTALL = "VELD_SECONDARY_INSTALL";
inline constexpr const char* PROPERTY_PATCH_FEATURES = "MOXPATCHFEATURES";
inline constexpr const char* PROPERTY_PATCH = "PATCH";
inline constexpr const char* PROPERTY_REINSTALL = "REINSTALL";
inline constexpr const char* PROPERTY_REINSTALL_MODE = "REINSTALLMODE";
inline constexpr const char* CONDITION_INSTALLED = "Installed";
inline constexpr const char* PROPERTY_SOURCE_DIR = "SourceDir";
inline constexpr const char* PROPERTY_USER_DATA_CACHE = "UserDataCacheFolder";
inline constexpr const char* PROPERTY_DISK_PROMPT = "DiskPrompt";
inline constexpr const char* PROPERTY_DISK1_PROMPT = "DISK1PROMPT";
inline constexpr const char* PROPERTY_DISK1_LABEL = "DISK1LABEL";

// Hand-off: the installer passes the value of the property named after a deferred action as that
// action's CustomActionData. The planning pass sets both to the bare main key path (no prefix, no
// further fields); the deferred actions open that path below HKEY_CURRENT_USER, and an empty
// CustomActionData means there is nothing to do.
inline constexpr const char* HANDOFF_EXTRACT = "moxExtractCab";
inline constexpr const char* HANDOFF_REMOVE = "moxRemoveCab";
inline constexpr const char* PROPERTY_CUSTOM_ACTION_DATA = "CustomActionData";

// Name of a numbered value ("CabFiles" index values, "PatchFolders"): "00".."99", then "100"...
inline std::string FormatIndexValueName(unsigned index) {
  char name[16];
  std::snprintf(name, sizeof name, "%.02u", index);
  return name;
}

// Path of a cabinet key relative to the main key.
inline std::string CabinetKeyPath(const std::string& cabinet) { return std::string(KEY_CAB_FILES) + "\\" + cabinet; }
