#include "engine/StillCamera.h"

#include "platform/capture/CaptureInterfaces.h"
#include "platform/store/Profile.h"
#include "settings/Settings.h"

#include <algorithm>
#include <numeric>

using namespace platform;

namespace {

struct Listed {
    std::string name;    // the display name, numbered among twins
    std::string id;      // stable across replugs; unique in the list
    CameraInfo camera;   // as the system listed it
};

// Twins (equal names) become "Name", "Name (2)", ... in the order of their
// ids (the port for a V4L2 camera); equal ids are told apart the same way.
void NumberTwins(std::vector<Listed>& devices)
{
    auto number = [&](std::string Listed::*field, const char* before, const char* after) {
        std::vector<std::string> keys;
        for (const Listed& d : devices)
            keys.push_back(d.*field);
        std::vector<size_t> order(devices.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return keys[a] != keys[b] ? keys[a] < keys[b] : devices[a].id < devices[b].id;
        });
        for (size_t i = 1, n = 2; i < order.size(); ++i) {
            if (keys[order[i]] != keys[order[i - 1]] || keys[order[i]].empty()) {
                n = 2;
                continue;
            }
            devices[order[i]].*field += before + std::to_string(n++) + after;
        }
    };
    number(&Listed::name, " (", ")");
    number(&Listed::id, "#", "");
}

// The virtual cameras of tools/testcam, which `make run` offers on a machine
// without a camera of its own.
bool IsVirtualCamera(const Listed& d)
{
    return d.id.starts_with("testcam:");
}

} // namespace

void StillCamera::GetDefaultCapDevice(std::shared_ptr<CameraSource>* ppCap)
{
    ppCap->reset();
    m_strMissingCamera.clear();

    std::vector<CameraInfo> cameras;
    if (!GetCaptureSystem().ListCameras(&cameras))
        return; // the device list keeps what the last discovery found
    if (cameras.empty())
        return;

    std::vector<Listed> devices;
    for (const CameraInfo& camera : cameras) {
        // A camera without a name cannot be chosen.
        if (camera.name.empty())
            continue;
        devices.push_back({camera.name, camera.id, camera});
    }
    NumberTwins(devices);
    // Real cameras first: they are what a choice by default should find.
    std::stable_partition(devices.begin(), devices.end(), [](const Listed& d) { return !IsVirtualCamera(d); });

    m_settings.m_deviceList.clear();
    for (const Listed& d : devices)
        m_settings.m_deviceList.push_back(d.name);
    m_strWantedDevice = m_settings.working.device;

    // The stored id first: it follows the camera when its name changes (a
    // twin unplugged, another provider). The name wins only when it names
    // another camera that is present: the user chose that one in Setup.
    const std::string& wantedId = m_settings.working.deviceId;
    auto byId = std::find_if(devices.begin(), devices.end(),
                             [&](const Listed& d) { return !wantedId.empty() && d.id == wantedId; });
    // A twin is known by where it is plugged in ("id@bus path"); with its
    // twin gone, the one left is listed without the place.
    bool alone = false;
    if (byId == devices.end()) {
        const std::string base = wantedId.substr(0, wantedId.rfind('@'));
        auto sameModel = [&](const Listed& d) { return !base.empty() && base != wantedId && d.id == base; };
        if (std::count_if(devices.begin(), devices.end(), sameModel) == 1) {
            byId = std::find_if(devices.begin(), devices.end(), sameModel);
            alone = true;
        }
    }
    auto byName = std::find_if(devices.begin(), devices.end(),
                               [&](const Listed& d) { return d.name == m_strWantedDevice; });
    size_t first = devices.size();
    if (byId != devices.end() && (byName == devices.end() || byId->name == m_strWantedDevice))
        first = static_cast<size_t>(byId - devices.begin());
    else if (byName != devices.end())
        first = static_cast<size_t>(byName - devices.begin());
    else if (m_strWantedDevice.empty() && wantedId.empty())
        first = 0;
    else if (!devices.empty())
        m_strMissingCamera = m_strWantedDevice.empty() ? wantedId : m_strWantedDevice;

    // A device that cannot be opened passes the choice on to the next one.
    for (size_t i = first; i < devices.size(); ++i) {
        std::shared_ptr<CameraSource> source = GetCaptureSystem().OpenCamera(devices[i].camera);
        if (!source)
            continue;
        *ppCap = std::move(source);
        if (IsVirtualCamera(devices[i]) && IsVirtualCamera(devices.front()) && !m_bVirtualCameraNoted) {
            m_bVirtualCameraNoted = true;
            log_success("", "No camera is connected: using the virtual test cameras (" + devices[i].name + ")");
        }
        // The twin left alone keeps the id with its place: it is that one
        // again when its twin comes back.
        const bool remembered = alone && devices.begin() + static_cast<std::ptrdiff_t>(i) == byId;
        if (!devices[i].id.empty() && devices[i].id != wantedId && !remembered) {
            m_settings.working.deviceId = devices[i].id;
            // Saved with the settings' next save (Setup's OK writes it at
            // once): the start itself never rewrites the settings file.
            platform::WriteProfileString("Grabber", "DeviceId", devices[i].id);
        }
        break;
    }
}
