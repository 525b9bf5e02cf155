#pragma once

#include <cstdint>
#include <string>

// The application's settings profile: an INI file standing in for the
// registry. Sections and value names are used exactly as given.
//
//   $XDG_CONFIG_HOME/<registry key>/[<command line>/]<profile name>.ini
//
// ($HOME/.config when XDG_CONFIG_HOME is unset.)
//
// The command line selects a separate set of settings; it becomes ONE folder
// name that can never reach outside the registry key's folder.
namespace platform {

// The user's home: $HOME, else the password database's entry (never a
// shared folder such as /tmp).
std::string HomeFolder();

// Creates the configuration home, the registry key's folder and the
// settings set's folder where missing, private to the user (0700), and
// checks each: a folder another user owns or can write is refused. False
// with the folder and the reason ("owned by another user", or an errno text
// "20: Not a directory") otherwise.
bool PrepareSettingsFolders(std::string* folder, std::string* problem);

// Sets the root once at start-up. `commandLine` may be empty.
void SetRegistryKey(const std::string& registryKey, const std::string& commandLine,
                    const std::string& profileName = "vornetcam");

// The folder of the registry key: $XDG_CONFIG_HOME/<registry key>.
std::string SettingsRoot();
// The current settings set's name as given (empty for the default set).
std::string SettingsSetName();
// The folder of the current settings set and the INI file within it.
std::string ProfileFolder();
std::string ProfilePath();
// The file whose lock marks the settings set as in use by a running program.
std::string ProfileLockPath();

// Turns any text into one safe folder name: '/', '\\', '%', control
// characters and a leading '.' are percent-escaped, and an over-long name is
// shortened with a hash of the whole text so distinct texts stay distinct.
std::string EscapeFolderName(const std::string& text);

// (Re)reads the INI file. A missing file yields an empty profile, silently.
// Anything else that cannot be read as settings (not a regular file, over
// 1 MB, unreadable, malformed) also yields an empty profile, with a settings
// warning; the next flush keeps that file aside as <file>.bad.
void ReloadProfile();
// Whether the last read found a settings file there (false on a first run).
bool ProfileFound();

// The stored value, or the default when it is missing or does not parse.
int32_t GetProfileInt(const std::string& section, const std::string& value, int32_t def);
std::string GetProfileString(const std::string& section, const std::string& value, const std::string& def);

// Store in memory only; FlushProfile writes them.
void WriteProfileInt(const std::string& section, const std::string& value, int32_t number);
void WriteProfileString(const std::string& section, const std::string& value, const std::string& text);
// Writes the file atomically. A failure leaves the values in memory, is
// reported as a settings warning, and returns false.
bool FlushProfile();

} // namespace platform
