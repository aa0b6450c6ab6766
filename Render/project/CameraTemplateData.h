// Settings of a camera template ("camera" in config.json).
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

struct CameraTemplateData {
    int filling = 2;  // how the camera picture is fitted into its layer
    int loopType = 1;
    int startTime = 0;  // frames
    int endTime = 0;    // frames
    int loopNum = 0;
    bool loop = false;
    int interval = 0;  // frames
    std::string cameraKey;  // with the project prefix
};

}  // namespace Core
}  // namespace Quorvane
