#pragma once

#include "platform/capture/CaptureInterfaces.h"

#include <QImage>
#include <QWidget>

#include <atomic>

namespace platform {

// The live view inside the video pane: paints the latest preview frame, which
// the graph's streaming thread hands over through a queued call.
class PreviewWidget : public QWidget, public PreviewTarget {
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget* parent);

    QObject* Receiver() override { return this; }
    // Hidden, it drops its frame: shown again, it starts black.
    void SetVisible(bool visible) override;

    // GUI thread. The frame is painted at once, unscaled when it has the
    // widget's size (the pipeline delivers pane-sized frames).
    void SetFrame(const PaneFrame& frame) override;
    QImage Frame() const { return m_frame; }
    int FrameCount() const { return m_frames.load(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_frame;
    std::atomic<int> m_frames{0};
};

} // namespace platform
