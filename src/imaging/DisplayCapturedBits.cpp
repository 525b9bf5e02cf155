#include "app/CSampleGrabberCB.h"
#include "app/CVornetCamDlg.h"

void CSampleGrabberCB::DisplayCapturedBits(uint8_t*, const BITMAPINFOHEADER&)
{
    if (pOwner && pOwner->m_grabPane)
        pOwner->m_grabPane->update();
}
