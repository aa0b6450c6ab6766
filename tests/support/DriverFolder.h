// A temporary working folder holding ./drivers/libEGL.so and
// ./drivers/libGLESv2.so (links to the system libraries), for the CPU device.
#pragma once

#include <string>

#include "TempFolder.h"

namespace qvtest {

class DriverFolder {
public:
    // Creates the folder and makes it the working directory; with
    // `withDrivers` the two library links are put under ./drivers/.
    explicit DriverFolder(bool withDrivers);
    ~DriverFolder();
    DriverFolder(const DriverFolder&) = delete;
    DriverFolder& operator=(const DriverFolder&) = delete;

    // False when the folder or the links could not be made.
    bool ok() const { return mOk; }
    const std::string& path() const { return mFolder.path(); }

    // Full path of the file that holds `symbol` of the system library `library`.
    static std::string systemPathOf(const char* library, const char* symbol);

    // On the calling thread, with its driver: brings up a 16 x 16 context,
    // clears it to blue and reads a pixel back; true when it is blue.
    static bool clearsToBlue();

private:
    TempFolder mFolder{"drivers"};
    std::string mOldCwd;
    bool mOk = false;
};

}  // namespace qvtest
