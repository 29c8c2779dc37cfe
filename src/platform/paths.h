#pragma once
// Where the program keeps its files on this desktop.
#include <filesystem>
#include <optional>
#include <string>

namespace kv::platform {

// The per-user data folder: $XDG_DATA_HOME (or ~/.local/share), then "Kavaleon", then "data";
// falls back to the current folder when no home is known. Creates it and its subfolders
// "models", "sd", "generated", "library" and "ffmpeg" on first use (failures are ignored:
// callers see them when they write). Any thread.
std::filesystem::path data_dir();

// The per-user configuration folder: $XDG_CONFIG_HOME (or ~/.config), then "Kavaleon".
std::filesystem::path config_dir();

// The folder holding the running executable, if it can be found.
std::optional<std::filesystem::path> executable_dir();

// The user's home folder, if known.
std::optional<std::filesystem::path> home_dir();

// The local time as "YYYYMMDD-HHMMSS", for the names of files set aside or backed up.
std::string file_name_timestamp();

}  // namespace kv::platform
