/*
 * Sets up the per-process state of the fuzz entry points in function-local statics, so repeated
 * inputs share one folder and one log setting.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "TempFolder.h"
#include "log/corelog.h"
#include "project/PackFileIO.h"

namespace qvfuzz {

void quietEngine() {
    static const bool done = [] {
        setLoggerLevel(6);
        return true;
    }();
    (void)done;
}

const std::string& scratchTemplate() {
    // Static, so the destructor removes the folder at exit.
    static qvtest::TempFolder folder("fuzz");
    static const std::string path = [] {
        // With an empty folder path the result would be "/", putting inputs at the filesystem
        // root.
        if (folder.path().empty()) std::abort();
        std::error_code ec;
        std::filesystem::create_directories(folder.file("assets"), ec);
        std::filesystem::create_directories(folder.file("datas"), ec);
        return folder.path() + "/";
    }();
    return path;
}

std::string writeScratch(const std::string& relative, const uint8_t* data, size_t size) {
    const std::string path = scratchTemplate() + relative;
    // Aborting keeps an entry point from going on with a file that was not written.
    if (!PackFileIO::writeWholeFile(path, data, size)) std::abort();
    return path;
}

}  // namespace qvfuzz
