#include "engine/StillCamera.h"

#include "imaging/FrameStamp.h"
#include "platform/FrameGeometry.h"
#include "settings/Settings.h"

#include <ctime>

void StillCamera::ImproveImage(const BITMAPINFOHEADER& bih, uint8_t* pBits)
{
    if (!pBits || bih.biBitCount != 24 || bih.biWidth <= 0 || bih.biHeight <= 0)
        return;
    imaging::ImproveFrame(FrameSurface{pBits, bih.biWidth, bih.biHeight, FrameStride(bih.biWidth)});
}

void StillCamera::DrawCaptionToBits(const BITMAPINFOHEADER& bih, uint8_t* pBits)
{
    if (!pBits || bih.biBitCount != 24 || bih.biWidth <= 0 || bih.biHeight <= 0)
        return;
    const FrameSurface frame{pBits, bih.biWidth, bih.biHeight, FrameStride(bih.biWidth)};
    // The date is read now, not taken from the delivery's own time.
    // Stamping reads the applied values only, caption text and places alike:
    // what Setup last confirmed.
    const SettingsValues& applied = m_settings.applied;
    const QString caption =
        imaging::CaptionString(m_strCaption, applied.captionText, applied.addDate, std::time(nullptr));
    imaging::StampFrame(frame, m_pLogo.get(), static_cast<int>(applied.logoLocation), caption,
                        static_cast<int>(applied.captionLocation));
}
