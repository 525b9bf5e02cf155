#pragma once

#include "common/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Running the real program in tests: its environment and its log.

// The number of entries in folder `dir`; 0 while it does not exist.
inline int EntryCount(const std::string& dir)
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

// The program's environment: offscreen, its settings home in `config`, and
// with the virtual cameras or without any camera.
inline QProcessEnvironment ProgramEnvironment(const TempDir& config, bool cameras)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.path()));
    if (cameras)
        env.insert("GST_PLUGIN_PATH", VORNETCAM_TESTCAM_DIR);
    else
        env.remove("GST_PLUGIN_PATH");
    // Load plugins in-process with a registry of our own: a sanitizer build
    // of the test cameras cannot be loaded by GStreamer's plugin scanner.
    env.insert("GST_REGISTRY_FORK", "no");
    env.insert("GST_REGISTRY", QString::fromStdString(config.file("gst-registry.bin")));
    return env;
}

// The processes still running on the settings home `config` (their
// XDG_CONFIG_HOME): a program that outlived its test, or a child it left.
inline std::vector<int> ProcessesUsing(const TempDir& config)
{
    const std::string wanted = "XDG_CONFIG_HOME=" + config.path();
    std::vector<int> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(it->path() / "environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        for (size_t at = 0; at < all.size();) {
            const size_t end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, end - at, wanted) == 0) {
                found.push_back(std::stoi(name));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// Collects the program's standard error until `line` appears in it, the
// program ends or `ms` pass.
inline std::string WaitForLogLine(QProcess& program, const std::string& line, int ms)
{
    std::string log;
    for (int waited = 0; waited < ms && program.state() == QProcess::Running; waited += 250) {
        program.waitForFinished(250);
        log += program.readAllStandardError().toStdString();
        if (log.find(line) != std::string::npos)
            break;
    }
    log += program.readAllStandardError().toStdString();
    return log;
}

// Counts of `needle` in `text`.
inline int Occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}
