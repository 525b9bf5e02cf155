#pragma once

#include <string>
#include <sys/types.h>

// A network camera for tests, on 127.0.0.1 and a free port, showing
// videotestsrc's still SMPTE pattern: GStreamer's own RTSP server
// (netcam_rtsp_server.py, Digest login) at rtsp://…/cam, or an HTTP camera
// (netcam_http_server.py, Basic login) with a multipart MJPEG stream at
// /stream.mjpg and one picture per GET at /snapshot.jpg. The login reaches
// the server through its environment, never its command line. It can be
// killed and started again on the same port.
class CameraServer {
public:
    enum class Protocol { Rtsp, Http };
    struct Options {
        Protocol protocol = Protocol::Rtsp;
        std::string codec = "h264"; // RTSP: h264, h265 or mjpeg
        int width = 320;
        int height = 240;
        int fps = 15;
        int gop = 30;           // RTSP H.264/H.265: frames from one key frame to the next
        bool tcpOnly = false;   // RTSP: the server refuses RTP over UDP
        bool silent = false;    // accepts connections and never answers
        std::string username;   // empty: no login
        std::string password;
    };
    struct HttpStats {
        int gets = -1;     // snapshot GETs, answered or refused
        int pictures = -1; // snapshot GETs answered with the picture
        int open = -1;     // connections open now
    };

    CameraServer() = default;
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Starts the server and waits until it listens; false when it did not come up.
    bool Start(const Options& options);
    // Starts it again as it was, on the same port.
    bool Restart();
    // Ends it at once (SIGKILL), as a camera that loses power.
    void Kill();
    void Stop();

    int Port() const { return m_port; }
    std::string RtspUrl() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    std::string StreamUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/stream.mjpg"; }
    std::string SnapshotUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/snapshot.jpg"; }
    HttpStats Stats() const;
    pid_t Pid() const { return m_pid; }

private:
    Options m_options;
    pid_t m_pid = -1;
    int m_port = 0;
};
