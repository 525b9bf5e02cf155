#pragma once

#include "common/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>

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
