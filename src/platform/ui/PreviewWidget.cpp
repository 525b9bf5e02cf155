#include "platform/ui/PreviewWidget.h"

#include <QPainter>

namespace platform {

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewWidget"));
    // Every pixel is painted: nothing behind the widget needs repainting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PreviewWidget::SetFrame(const PaneFrame& frame)
{
    // Wrapped, not copied: the image holds a copy of the frame, and with it
    // the pixels, until it is replaced.
    m_frame = frame.IsNull() ? QImage()
                             : QImage(static_cast<const uchar*>(frame.Bits()), frame.Width(), frame.Height(), frame.Stride(), QImage::Format_RGB32,
                                      [](void* held) { delete static_cast<PaneFrame*>(held); }, new PaneFrame(frame));
    ++m_frames;
    // Painting now, instead of scheduling an update request, saves an event
    // round trip per frame; frames arrive no faster than the camera's rate.
    if (isVisible())
        repaint();
}

void PreviewWidget::SetVisible(bool visible)
{
    if (!visible)
        m_frame = QImage();
    setVisible(visible);
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frame.isNull())
        painter.fillRect(rect(), Qt::black);
    else if (m_frame.size() == size())
        painter.drawImage(0, 0, m_frame);
    else
        painter.drawImage(rect(), m_frame);
}

} // namespace platform
