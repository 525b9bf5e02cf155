#pragma once

#include "TestCam.h"

#include <gst/gst.h>

namespace testcam {

GType TestCamSrcGetType();
GType TestCamProviderGetType();
GType TestCamDeviceGetType();

// Every camera ever listed, by id; the ids listed now.
bool CameraById(int id, Camera* out);
std::vector<int> CurrentCameraIds();
int CameraIdByName(const std::string& name);
// One start of camera `id`: whether it is one of the starts that fail mid-stream.
bool TakeFailingStart(int id);
// Whether the camera is plugged in (see Camera::presenceFile).
bool Present(const Camera& camera);
// Writes frame number `n` into the rows of a top-down BGR picture.
void StampCounter(uint8_t* bgr, int width, int height, int stride, uint64_t n);
// The caps a camera offers, one structure per mode, in its order.
GstCaps* CameraCaps(const Camera& camera);

} // namespace testcam
