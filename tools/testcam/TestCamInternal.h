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
// The caps a camera offers, one structure per mode, in its order.
GstCaps* CameraCaps(const Camera& camera);

} // namespace testcam
