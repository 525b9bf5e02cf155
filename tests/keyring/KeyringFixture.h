#pragma once

#include "common/TempDir.h"

#include <memory>
#include <string>
#include <sys/types.h>

// A private session bus (dbus-daemon) and, when started, a real
// gnome-keyring-daemon on it whose login keyring is fresh and unlocked,
// each with its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR in a temporary
// folder. While it lives, the process's environment points there.
class KeyringFixture {
public:
    KeyringFixture();
    ~KeyringFixture();
    KeyringFixture(const KeyringFixture&) = delete;
    KeyringFixture& operator=(const KeyringFixture&) = delete;

    bool BusUp() const { return m_busPid > 0; }
    std::string BusAddress() const { return m_address; }
    // Starts the keyring daemon and waits until it owns its name.
    bool StartKeyring();
    void StopKeyring();
    // Locks the login keyring, as the desktop does on a timeout or a lock.
    bool LockKeyring();
    // Stops (SIGSTOP) or resumes the daemon: a Secret Service that never answers.
    void Freeze(bool frozen);
    // The object paths of the items with these attributes, unlocked and locked, as gdbus prints them.
    std::string SearchItems(const std::string& settingsSet, const std::string& name) const;

private:
    std::string Gdbus(const std::string& args) const;

    TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_env[5];
    pid_t m_busPid = -1;
    pid_t m_keyringPid = -1;
    std::string m_address;
};
