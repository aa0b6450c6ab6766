// A tmpfs of a few megabytes mounted on a fresh temporary folder, for full
// disks. Mounting needs root and the right to mount: callers skip when
// mounted() is false.
#pragma once

#include <string>
#include <vector>

#include "TempFolder.h"

namespace qvtest {

class SmallDisk {
public:
    // `size` as mount takes it ("1m", "256k").
    explicit SmallDisk(const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mMounted; }
    const std::string& path() const { return mFolder.path(); }
    std::string file(const std::string& name) const { return mFolder.file(name); }
    std::vector<std::string> entries() const { return mFolder.entries(); }
    // Writes the file `name` until the disk takes no more byte; true when it is full.
    bool fill(const std::string& name = "filler") const;

private:
    TempFolder mFolder;
    bool mMounted = false;
};

}  // namespace qvtest
