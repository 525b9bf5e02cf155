#include "engine/StillCamera.h"

#include "platform/capture/CaptureInterfaces.h"
#include "res/Message.h"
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

// A 24-bit format (BGR, RGB, MJPEG) reaches the grab without a colour
// conversion; it is preferred where a camera offers one.
bool Qualifies(const VideoFormat& format)
{
    return format.Sized() && format.bitsPerPixel == 24;
}

// Any other video format with a frame size is converted once, for the frame
// that is grabbed (YUY2, NV12, I420, GRAY8...).
bool Convertible(const VideoFormat& format)
{
    return format.Sized() && format.bitsPerPixel > 0;
}

// The format to ask of the camera, and Setup's Size list: every 24-bit size
// the camera offers, smallest first, then the sizes only other formats
// offer; the one named in the settings is chosen (24-bit first), else the
// first 24-bit format, else the first offered. A camera that tells its
// formats only once it plays sends what it sends: any format, no list.
// False when the formats cannot be read (the list is then left as it was).
bool ChooseStillFormat(CameraSource& camera, Settings& setup, VideoFormat* chosen, bool* late)
{
    std::vector<std::string>& sizes = setup.m_sizeList;
    *chosen = VideoFormat{};
    if (!camera.FormatsBeforePlaying()) {
        *late = true;
        sizes.clear();
        return true;
    }
    *late = false;
    std::vector<VideoFormat> offered;
    if (!camera.Formats(&offered))
        return false;
    std::vector<VideoFormat> direct, converted;
    for (const VideoFormat& f : offered) {
        if (Qualifies(f))
            direct.push_back(f);
        else if (Convertible(f))
            converted.push_back(f);
    }
    sizes.clear();
    for (const VideoFormat& f : direct)
        InsertSize(sizes, SizeText(f.width, f.height), static_cast<long long>(f.width) * f.height);
    for (const VideoFormat& f : converted) {
        const std::string text = SizeText(f.width, f.height);
        if (std::find(sizes.begin(), sizes.end(), text) == sizes.end())
            InsertSize(sizes, text, static_cast<long long>(f.width) * f.height);
    }
    // Of equal sizes the last offered is taken, as it always was.
    for (const std::vector<VideoFormat>* list : {&direct, &converted}) {
        bool found = false;
        for (const VideoFormat& f : *list)
            if (SizeText(f.width, f.height) == setup.working.size) {
                *chosen = f;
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

} // namespace

bool StillCamera::InitStillGraph()
{
    // Locals release themselves on every path out.
    auto report = [this](const res::Message& message) {
        m_strCaptureFailure = message.English();
        if (!m_bQuietCapture)
            ShowError(message);
        return false;
    };
    auto fail = [&](const char* text) { return report(res::Message("StillCamera", text)); };

    m_pCapFilter = nullptr;
    m_warnings.clear();
    ++m_nGraphGeneration;

    m_pGraphBuilder = GetCaptureSystem().CreateSession();
    if (!m_pGraphBuilder)
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not create filter graph"));

    std::shared_ptr<CameraSource> pCap;
    GetDefaultCapDevice(&pCap);
    if (!pCap) {
        // Others are present: the one chosen is not, and is named.
        if (!m_strMissingCamera.empty())
            return report(res::Message("StillCamera", QT_TRANSLATE_NOOP("StillCamera", "The camera \"%1\" is not connected."),
                                       {res::Message(QString::fromStdString(m_strMissingCamera))}));
        return fail(QT_TRANSLATE_NOOP("StillCamera", "No video capture device was detected on your system."));
    }

    VideoFormat chosen;
    if (!ChooseStillFormat(*pCap, m_settings, &chosen, &m_bLateFormats))
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not read the camera's formats"));

    if (!m_pGraphBuilder->AddSource(pCap))
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not put capture device in graph"));

    if (!m_pGraphBuilder->AddGrabber(&grabberCB))
        return fail(QT_TRANSLATE_NOOP("StillCamera",
                                        "Could not create SampleGrabber (are the GStreamer base plugins installed?)"));

    if (!m_pGraphBuilder->SetFormat(chosen))
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not set media type"));

    if (!m_pGraphBuilder->Link())
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not connect the camera to the grabber.\r\n"
                                                       "Is the capture device being used by another application?"));

    // The live view only for someone who watches it; else the frames end at
    // the grabber, and only a grabbed one is ever decoded.
    const bool completed = m_pPreview
        ? m_pGraphBuilder->AddLiveView(m_pPreview, m_previewSize.width(), m_previewSize.height())
        : m_pGraphBuilder->Discard();
    if (!completed)
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not complete the graph with the live view"));

    // A camera that tells its formats only once it plays tells its size then.
    int width = 0, height = 0;
    const bool sized = m_pGraphBuilder->FrameSize(&width, &height);
    if (!sized && !m_bLateFormats)
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not read the connected media type"));
    grabberCB.Width = width;
    grabberCB.Height = height;

    if (m_pPreview)
        m_pGraphBuilder->SetLiveViewVisible(true);

    // A camera that fails after the start must not leave the program grabbing
    // nothing: the failure is handled on this thread, for this graph only.
    const unsigned generation = m_nGraphGeneration;
    m_pGraphBuilder->SetEventCallback([this, generation](const CaptureEvent& event) {
        QMetaObject::invokeMethod(this, [this, generation, event] { OnCaptureEvent(generation, event); },
                                  Qt::QueuedConnection);
    });

    m_pGraphBuilder->SetSettleTime(m_settings.applied.settleMs);
    if (!m_pGraphBuilder->Run())
        return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not run graph"));
    if (!sized) {
        if (!m_pGraphBuilder->FrameSize(&width, &height))
            return fail(QT_TRANSLATE_NOOP("StillCamera", "Could not read the connected media type"));
        grabberCB.Width = width;
        grabberCB.Height = height;
    }

    m_pCapFilter = pCap.get(); // the graph keeps it alive
    m_bCaptureLost = false;
    ApplyCameraControls();
    return true;
}
