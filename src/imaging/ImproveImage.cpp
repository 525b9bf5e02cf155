#include "app/CSampleGrabberCB.h"

void CSampleGrabberCB::ImproveImage(const BITMAPINFOHEADER&, uint8_t*)
{
}
