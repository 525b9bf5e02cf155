#include "app/CVornetCamDlg.h"
#include "platform/capture/CaptureInterfaces.h"
#include "settings/CSetupDlg.h"

using namespace platform;

void CVornetCamDlg::GetDefaultCapDevice(std::shared_ptr<CaptureFilter>* ppCap)
{
    ppCap->reset();
    bool takeNext = false;

    std::shared_ptr<DeviceEnumerator> devEnum;
    GetCaptureSystem().CreateDeviceEnumerator(&devEnum);
    if (!devEnum)
        return;
    std::shared_ptr<MonikerEnumerator> classEnum;
    devEnum->CreateVideoInputEnumerator(&classEnum);
    if (!classEnum)
        return; // the device list keeps what the last discovery found

    classEnum->Reset();
    m_pSetup->m_deviceList.clear();
    m_strWantedDevice = m_pSetup->m_strDevice;
    if (m_strWantedDevice.empty())
        takeNext = true;

    // The enumeration runs to the end so that every named device is listed.
    std::shared_ptr<DeviceMoniker> moniker;
    while (classEnum->Next(&moniker) == S_OK && moniker) {
        std::shared_ptr<PropertyBag> bag;
        if (moniker->BindToStorage(&bag) != S_OK || !bag)
            continue;
        std::string name;
        if (bag->Read("Description", &name) != S_OK && bag->Read("FriendlyName", &name) != S_OK)
            continue;
        m_pSetup->m_deviceList.push_back(name);
        if (!takeNext) {
            if (name != m_strWantedDevice)
                continue;
            takeNext = true;
        }
        // A device that fails to bind passes the choice on to the next named one.
        std::shared_ptr<CaptureFilter> filter;
        moniker->BindToObject(&filter);
        if (filter) {
            *ppCap = std::move(filter);
            takeNext = false;
        }
    }
}
