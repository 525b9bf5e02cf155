#include "engine/StillCamera.h"

#include "platform/capture/CaptureInterfaces.h"
#include "settings/Settings.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>

using namespace platform;

namespace {

std::string SizeText(int width, int height)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", width, height);
    return text;
}

long long PixelCount(const std::string& sizeText)
{
    int w = 0, h = 0;
    if (std::sscanf(sizeText.c_str(), "%d x %d", &w, &h) != 2)
        return 0;
    return static_cast<long long>(w) * h;
}

// Ascending by pixel count; equal sizes keep their order, duplicates stay.
void InsertSize(std::vector<std::string>& list, const std::string& text, long long pixels)
{
    auto it = list.begin();
    while (it != list.end() && PixelCount(*it) <= pixels)
        ++it;
    list.insert(it, text);
}

// A 24-bit type (BGR, RGB, MJPEG) reaches the grab without a colour
// conversion; it is preferred where a camera offers one.
bool Qualifies(const MediaType& type)
{
    return type.formatType == FormatType::VideoInfo && type.planes == 1 && type.bitCount == 24;
}

// Any other video format with a frame size is converted once, for the frame
// that is grabbed (YUY2, NV12, I420, GRAY8...).
bool Convertible(const MediaType& type)
{
    return type.formatType == FormatType::VideoInfo && type.width > 0 && type.height > 0;
}

MediaType Rgb24Video()
{
    MediaType type;
    type.majorType = "Video";
    type.subType = "RGB24";
    return type;
}

// The media type to ask of the capture pin, and Setup's Size list: every
// 24-bit size the pin offers, smallest first, then the sizes only other
// formats offer; the one named in the settings is chosen (24-bit first),
// else the first 24-bit type, else the first type offered. False when the
// pin's types cannot be listed (the list is then left as it was).
bool ChooseStillFormat(CapturePin* pCapOut, Settings& setup, MediaType* chosen, bool* oldStyle)
{
    std::vector<std::string>& sizes = setup.m_sizeList;
    if (!pCapOut) {
        // An old-style driver shows its pin only once the filter is in a graph.
        // Only the tests' fake capture system has such drivers: a GStreamer
        // camera shows its pad from the start.
        *chosen = Rgb24Video();
        *oldStyle = true;
        sizes.clear();
        return true;
    }
    *oldStyle = false;
    std::shared_ptr<MediaTypeEnumerator> types;
    pCapOut->EnumMediaTypes(&types);
    if (!types)
        return false;
    std::vector<MediaType> direct, converted;
    MediaType type;
    while (types->Next(&type) == S_OK) {
        if (Qualifies(type))
            direct.push_back(type);
        else if (Convertible(type))
            converted.push_back(type);
    }
    sizes.clear();
    for (const MediaType& t : direct)
        InsertSize(sizes, SizeText(t.width, t.height), static_cast<long long>(t.width) * t.height);
    for (const MediaType& t : converted) {
        const std::string text = SizeText(t.width, t.height);
        if (std::find(sizes.begin(), sizes.end(), text) == sizes.end())
            InsertSize(sizes, text, static_cast<long long>(t.width) * t.height);
    }
    *chosen = Rgb24Video();
    // Of equal sizes the last offered is taken, as it always was.
    for (const std::vector<MediaType>* list : {&direct, &converted}) {
        bool found = false;
        for (const MediaType& t : *list)
            if (SizeText(t.width, t.height) == setup.working.size) {
                *chosen = t;
                found = true;
            }
        if (found)
            return true;
    }
    if (!direct.empty())
        *chosen = direct.front();
    else if (!converted.empty())
        *chosen = converted.front();
    return true;
}

HRESULT FindPinByDirection(CaptureFilter* filter, PinDirection direction, int index,
                           std::shared_ptr<CapturePin>* ppPin)
{
    ppPin->reset();
    if (!filter)
        return E_FAIL;
    std::vector<std::shared_ptr<CapturePin>> pins;
    const HRESULT hr = filter->EnumPins(&pins);
    if (hr < 0)
        return hr;
    int found = 0;
    for (const auto& pin : pins) {
        PinDirection dir = PinDirection::Unknown;
        pin->QueryDirection(&dir);
        if (dir != direction)
            continue;
        if (found++ == index) {
            *ppPin = pin;
            return S_OK;
        }
    }
    return E_FAIL;
}

CapturePin* FindInputPin(CaptureFilter* filter, int index)
{
    std::shared_ptr<CapturePin> pin;
    FindPinByDirection(filter, PinDirection::Input, index, &pin);
    return pin.get(); // the filter holds it
}

CapturePin* FindOutputPin(CaptureFilter* filter, int index)
{
    std::shared_ptr<CapturePin> pin;
    FindPinByDirection(filter, PinDirection::Output, index, &pin);
    return pin.get();
}

} // namespace

bool StillCamera::InitStillGraph()
{
    // Locals release themselves on every path out.
    auto report = [this](const char* text, HRESULT) {
        m_strCaptureFailure = QString::fromUtf8(text);
        if (!m_bQuietCapture)
            ShowError(m_strCaptureFailure);
        return false;
    };

    m_pCapFilter = nullptr;
    ++m_nGraphGeneration;

    GetCaptureSystem().CreateFilterGraph(&m_pGraphBuilder);
    if (!m_pGraphBuilder)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not create filter graph"), E_FAIL);

    std::shared_ptr<CaptureFilter> pCap;
    GetDefaultCapDevice(&pCap);
    if (!pCap)
        return report(QT_TRANSLATE_NOOP("StillCamera", "No video capture device was detected on your system."),
                      E_FAIL);

    CapturePin* pCapOut = FindOutputPin(pCap.get(), 0);
    MediaType chosen;
    if (!ChooseStillFormat(pCapOut, m_settings, &chosen, &m_bVfwDevice))
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not get EnumMediaTypes interface"), E_FAIL);

    if (m_pGraphBuilder->AddFilter(pCap, "Cap") < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not put capture device in graph"), E_FAIL);

    HRESULT hr = GetCaptureSystem().CreateSampleGrabber(&m_pSampleGrabber);
    if (!m_pSampleGrabber)
        return report(QT_TRANSLATE_NOOP("StillCamera",
                                        "Could not create SampleGrabber (are the GStreamer base plugins installed?)"),
                      hr < 0 ? hr : E_FAIL);

    std::shared_ptr<CaptureFilter> pGrabberFilter = m_pSampleGrabber;
    hr = m_pSampleGrabber->SetMediaType(chosen);
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not set media type"), hr);

    hr = m_pGraphBuilder->AddFilter(pGrabberFilter, "Grabber");
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not put sample grabber in graph"), hr);

    if (!pCapOut)
        pCapOut = FindOutputPin(pCap.get(), 0);
    hr = m_pGraphBuilder->Connect(pCapOut, FindInputPin(pGrabberFilter.get(), 0));
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not connect capture pin #0 to grabber.\r\n"
                                                       "Is the capture device being used by another application?"),
                      hr);

    std::shared_ptr<StreamConfig> config = pCapOut ? pCapOut->QueryStreamConfig() : nullptr;
    if (!config)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Couldn't get Stream config interface"), E_FAIL);
    config->SetFormat(chosen);

    // The live view only for someone who watches it; else the frames end at
    // the grabber, and only a grabbed one is ever decoded.
    CapturePin* grabberOut = FindOutputPin(pGrabberFilter.get(), 0);
    hr = m_pPreview ? m_pGraphBuilder->Render(grabberOut) : m_pGraphBuilder->Discard(grabberOut);
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not render sample grabber output pin"), hr);

    MediaType connected;
    hr = m_pSampleGrabber->GetConnectedMediaType(&connected);
    if (hr >= 0 && connected.formatType != FormatType::VideoInfo)
        hr = E_FAIL; // no frame size to read
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not read the connected media type"), hr);
    grabberCB.Width = connected.width;
    grabberCB.Height = connected.height;

    m_pSampleGrabber->SetBufferSamples(false);
    m_pSampleGrabber->SetOneShot(false);
    m_pSampleGrabber->SetCallback(&grabberCB, 1);

    if (m_pPreview) {
        VideoWindow* pWindow = m_pGraphBuilder->QueryVideoWindow();
        if (!pWindow)
            return report(QT_TRANSLATE_NOOP("StillCamera", "Could not get video window interface"), E_FAIL);
        pWindow->put_Owner(m_pPreview);
        pWindow->put_Width(m_previewSize.width());
        pWindow->put_Height(m_previewSize.height());
        pWindow->put_Visible(-1);
    }

    // A camera that fails after the start must not leave the program grabbing
    // nothing: the error is handled on this thread, for this graph only.
    const unsigned generation = m_nGraphGeneration;
    m_pGraphBuilder->SetStreamErrorCallback([this, generation](const std::string& text) {
        QMetaObject::invokeMethod(this, [this, generation, text] { OnCaptureStreamError(generation, text); },
                                  Qt::QueuedConnection);
    });

    m_pGraphBuilder->SetSettleTime(m_settings.applied.settleMs);
    MediaControl* pControl = m_pGraphBuilder->QueryMediaControl();
    hr = pControl ? pControl->Run() : E_FAIL;
    if (hr < 0)
        return report(QT_TRANSLATE_NOOP("StillCamera", "Could not run graph"), hr);

    m_pCapFilter = pCap.get(); // the graph keeps it alive
    m_bCaptureLost = false;
    ApplyCameraControls();
    return true;
}
