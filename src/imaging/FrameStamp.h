#pragma once

// The pixel work of a delivery's processing steps, on a frame buffer in
// place: auto brightness, the logo and the caption line. The grabber's
// ImproveImage and DrawCaptionToBits are thin wrappers over these.

#include "imaging/FrameSurface.h"
#include "platform/text/TextFont.h"

#include <QRect>
#include <QString>
#include <ctime>
#include <string>

class CDibImage;

namespace imaging {

// ---- auto brightness ----

// Sum over all pixels of 28 × blue + 150 × green + 76 × red: the frame's luma
// total scaled by 255, exact. Filler bytes are not read.
uint64_t LumaSum(const FrameSurface& frame);

// The common gain of a frame of that mean luma: (256 / mean − 1) × 0.5.
double BrightnessGain(double meanLuma);

// Brightens a dark frame: when the gain of its mean luma is above 1, every
// colour byte v becomes v × gain truncated and limited to 255. Frames that
// are not dark, empty frames and all-black frames are left as they are.
void ImproveFrame(const FrameSurface& frame);

// ---- caption and logo ----

constexpr int kCaptionLeft = 10;
constexpr int kCaptionCellHeight = 16;

// The caption's face as it is drawn: what fontconfig substitutes for a bold
// Arial (else a bold sans-serif), at the largest pixel size in 6..40 whose
// cell (ascent + descent) is at most 16 px, 12 if none. No family and no
// cell when there is no font at all: the caption is then left undrawn.
using CaptionFace = platform::text::FontInfo;
CaptionFace CaptionFont();

// "  (%d %b %H:%M:%S)" with English month abbreviations whatever the locale.
QString CaptionDate(const std::tm& local);

// The caption line: the main window's text, else the applied text, then the
// date of `now` (local time) when addDate is set.
QString CaptionString(const QString& windowText, const std::string& appliedText, bool addDate, std::time_t now);

// Top of the caption's cell: 5 at the top (any non-zero location), else 20
// rows above the bottom edge (negative on a very short frame).
int CaptionTop(int frameHeight, int captionLocation);

// The logo's rectangle in the frame: flush against the corner chosen by
// `location` (bit 0 right, bit 1 bottom), at the logo's own size.
QRect LogoRect(int frameWidth, int frameHeight, int logoWidth, int logoHeight, int location);

// Draws `text` white with a one-pixel black outline, its cell's top-left at
// (10, y0), cut at the frame's edges. Only the caption's strip is touched.
void DrawCaptionOnFrame(const FrameSurface& frame, const QString& text, int y0);

// The whole stamping: the logo (if any) into its corner, then the caption.
void StampFrame(const FrameSurface& frame, const CDibImage* logo, int logoLocation, const QString& caption,
                int captionLocation);

} // namespace imaging
