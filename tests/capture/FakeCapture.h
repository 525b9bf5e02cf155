#pragma once

#include "platform/capture/CaptureInterfaces.h"

#include <string>
#include <vector>

// A scripted capture platform for the failure tables: devices with or
// without names and binding, old-style drivers whose pin appears only in a
// graph, and a failure at any build step. It records what was asked of it.
struct FakeWorld {
    struct Device {
        std::string description;   // empty: not readable
        std::string friendly;      // empty: not readable
        std::string path;          // the stable id; empty: not readable
        bool hasBag = true;
        bool binds = true;
        std::vector<platform::MediaType> types;
        bool oldStyle = false;     // no pin until the filter joins a graph
        bool noTypeEnumerator = false;
        bool noStreamConfig = false;
        bool sourceDialog = false, formatDialog = false, hasVfwDialogs = false;
        int width = 320, height = 240; // what a connection makes
    };
    std::vector<Device> devices;
    bool noDeviceEnumerator = false;
    bool noClassEnumerator = false;

    bool noGraph = false;
    platform::HRESULT addCapHr = platform::S_OK;
    platform::HRESULT createGrabberHr = platform::S_OK;
    platform::HRESULT setMediaTypeHr = platform::S_OK;
    platform::HRESULT addGrabberHr = platform::S_OK;
    platform::HRESULT connectHr = platform::S_OK;
    platform::HRESULT renderHr = platform::S_OK;
    platform::HRESULT connectedHr = platform::S_OK;
    bool noVideoWindow = false;
    platform::HRESULT runHr = platform::S_OK;

    // Recorded.
    int boundDevice = -1;              // index of the last device bound
    platform::MediaType accepted;      // the grabber's accepted type
    std::vector<std::string> calls;    // "Run", "Pause", "Stop", "Dialog 1", ...
    int graphsCreated = 0;
};

std::shared_ptr<platform::CaptureSystem> MakeFakeCaptureSystem(FakeWorld& world);

// A 24-bit video type of the given size; `tag` tells equal sizes apart.
platform::MediaType Rgb(int width, int height, const std::string& tag = {});
// A type that does not qualify (16-bit YUY2, or compressed without a format).
platform::MediaType Yuy2(int width, int height, const std::string& tag = {});
