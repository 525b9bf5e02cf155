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
    const QString caption = imaging::CaptionString(m_strCaption, m_settings.m_applied.strCaptionText,
                                                   m_settings.m_applied.bAddDate != 0, std::time(nullptr));
    imaging::StampFrame(frame, m_pLogo.get(), m_settings.m_nLogoLocation, caption, m_settings.m_nCaptionLocation);
}
