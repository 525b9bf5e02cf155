#pragma once

#include "platform/capture/CaptureInterfaces.h"

#include <string>
#include <vector>

// A scripted capture platform for the failure tables: cameras with or
// without names and that open or not, cameras whose formats show only once
// they play (with their own settings dialogs), and a failure at any build
// step. It records what was asked of it.
struct FakeWorld {
    struct Device {
        std::string description;   // the provider's description; empty: none
        std::string friendly;      // the display name; empty: none
        std::string path;          // the stable id
        bool listed = true;        // false: its properties cannot be read, so it is not listed
        bool opens = true;
        std::vector<platform::VideoFormat> formats;
        bool lateFormats = false;  // formats known only once it plays
        bool noFormats = false;    // its formats cannot be read
        bool sourceDialog = false, formatDialog = false, hasDialogs = false;
        int width = 320, height = 240; // what a camera with late formats sends
    };
    std::vector<Device> devices;
    bool noCameraList = false;     // the system cannot list cameras

    bool noSession = false;
    bool addSourceFails = false;
    bool createGrabberFails = false;
    bool addGrabberFails = false;
    bool formatRefused = false;    // the session refuses the chosen format
    bool formatUnpinned = false;   // the same, at the source's end
    bool linkFails = false;
    bool liveViewFails = false;    // the live view (or the discarding end) cannot be added
    bool noPaneTarget = false;     // the same, for want of a place for its frames
    bool noFrameSize = false;
    bool runFails = false;

    // Recorded.
    int openedDevice = -1;              // index of the last device opened
    platform::VideoFormat accepted;     // the format the session was given
    std::vector<std::string> calls;     // "Run", "Pause", "Stop", "Dialog 1", ...
    int sessionsCreated = 0;
};

std::shared_ptr<platform::CaptureSystem> MakeFakeCaptureSystem(FakeWorld& world);

// A 24-bit video format of the given size; `tag` tells equal sizes apart.
platform::VideoFormat Rgb(int width, int height, const std::string& tag = {});
// A format that does not qualify (16-bit YUY2).
platform::VideoFormat Yuy2(int width, int height, const std::string& tag = {});
