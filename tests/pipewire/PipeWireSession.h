#pragma once

#include "common/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A private PipeWire session: its own runtime folder, a D-Bus session bus,
// the PipeWire daemon and WirePlumber, all children of the test. The test
// process is pointed at it (XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS) for the session's lifetime.
class PipeWireSession {
public:
    PipeWireSession();
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Empty when the session runs, else what went wrong.
    const std::string& Error() const { return m_error; }
    std::string Dir() const { return m_dir.path(); }
    // The children's output so far, for a failure's message.
    std::string Logs() const;

    // Runs `argv` as a child with the session's environment, its output in
    // `<dir>/<log>`; -1 when it cannot be started.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) const;
    // PipeWire and WirePlumber end and start again, as after a crash or an
    // upgrade: every node and connection of the old daemon is gone.
    bool RestartDaemon();

private:
    bool StartDaemons(size_t from);

    TempDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_oldEnv; // restored at the end
    std::vector<pid_t> m_children;                              // ended in reverse order
    std::string m_error;
};

// A camera node published by a GStreamer pipeline into the session: a live
// test picture of 640 x 480 at 30 frames/s in `format` ("YUY2", "NV12",
// "MJPEG"...), with `description` as the camera's name. A node serves one
// consumer: a case that reconnects publishes a fresh one.
class VirtualNode {
public:
    VirtualNode(const PipeWireSession& session, const std::string& format, const std::string& description,
                const std::string& pattern = "smpte");
    ~VirtualNode() { Kill(); }
    VirtualNode(const VirtualNode&) = delete;
    VirtualNode& operator=(const VirtualNode&) = delete;

    bool Running() const { return m_pid > 0; }
    // The node disappears, as an unplugged camera does.
    void Kill();

private:
    pid_t m_pid = -1;
};

// Polls the device list until `count` cameras named `name` are listed.
bool WaitForCameras(const std::string& name, int count, int timeoutMs = 20000);
// Until a camera named `name` is (or, with `present` false, is no longer) listed.
inline bool WaitForCamera(const std::string& name, bool present = true)
{
    return WaitForCameras(name, present ? 1 : 0);
}
