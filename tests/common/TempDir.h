#pragma once

#include <QTemporaryDir>
#include <QByteArray>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// A temporary folder that lives as long as the object.
class TempDir {
public:
    TempDir() { m_dir.setAutoRemove(true); }
    std::string path() const { return m_dir.path().toStdString(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }
    bool valid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

// The names of the entries of folder `dir`, sorted.
inline std::vector<std::string> NamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets environment variable `name` to `value` for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        const char* old = getenv(name);
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_hadOld)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_hadOld = false;
    std::string m_old;
};

// Points HOME at a fresh temporary folder for the object's lifetime: what the
// program reads from the user's home (~/.ssh/known_hosts) is the test's own.
class TempHome {
public:
    std::string path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env{"HOME", m_dir.path()};
};

// Points XDG_CONFIG_HOME at a fresh temporary folder for the object's lifetime.
class TempConfigHome {
public:
    std::string path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    ScopedEnv m_env{"XDG_CONFIG_HOME", m_dir.path()};
};
