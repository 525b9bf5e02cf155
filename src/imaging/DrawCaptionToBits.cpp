#include "app/CSampleGrabberCB.h"

void CSampleGrabberCB::DrawCaptionToBits(const BITMAPINFOHEADER&, uint8_t*)
{
}
