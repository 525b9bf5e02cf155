#pragma once

#include "platform/FrameGeometry.h"

#include <QImage>
#include <QSize>

// The grabbed frame (24-bit, bottom-up) as an upright image of the pane's
// size, for the window's grab pane; null for an empty frame or pane.
QImage GrabPreview(const uint8_t* bits, const BITMAPINFOHEADER& bih, QSize pane);
