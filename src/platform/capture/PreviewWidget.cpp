/*
 * Keeps the latest frame and paints it stretched over the whole widget, or black while there is
 * none.
 */
#include "platform/capture/PreviewWidget.h"

#include <QPainter>

namespace platform {

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PreviewWidget"));
    // Both branches of paintEvent fill the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PreviewWidget::SetFrame(const QImage& frame)
{
    m_frame = frame;
    ++m_frames;
    update();
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_frame.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), m_frame);
}

} // namespace platform
