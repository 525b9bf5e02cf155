/*
 * Stamps the logo, then the caption line, into a captured frame in place, taking both from the
 * owner dialog and their positions from its Setup dialog.
 */
#include "app/CSampleGrabberCB.h"
#include "platform/FrameGeometry.h"
#include "app/CVornetCamDlg.h"
#include "imaging/FrameStamp.h"
#include "settings/CSetupDlg.h"

#include <ctime>

void CSampleGrabberCB::DrawCaptionToBits(const BITMAPINFOHEADER& bih, uint8_t* pBits)
{
    CVornetCamDlg* owner = pOwner;
    if (!owner || !owner->m_pSetup || !pBits)
        return;
    // FrameSurface holds three-byte pixels in bottom-up rows, so other depths and top-down frames
    // (negative biHeight) are left unstamped.
    if (bih.biBitCount != 24 || bih.biWidth <= 0 || bih.biHeight <= 0)
        return;
    const CSetupDlg& setup = *owner->m_pSetup;
    const FrameSurface frame{pBits, bih.biWidth, bih.biHeight, FrameStride(bih.biWidth)};
    // The date is read now, not taken from the delivery's own time.
    const QString caption = imaging::CaptionString(owner->m_strCaption, setup.m_applied.strCaptionText,
                                                   setup.m_applied.bAddDate != 0, std::time(nullptr));
    imaging::StampFrame(frame, owner->m_pLogo.get(), setup.m_nLogoLocation, caption, setup.m_nCaptionLocation);
}
