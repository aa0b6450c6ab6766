// What a forked render child is doing, for the process that watches it: the
// stage of the render and the file it is opening, kept in memory shared
// between the two. The watcher reads it when the child has been silent too
// long, so that the render's end names where it stood.
#pragma once

#include <limits.h>

#include <atomic>
#include <string>

namespace Quorvane {
namespace Core {
namespace StageBoard {

struct Board {
    // The in-memory file behind the board, in the process that made it and
    // those forked or executed from it (-1: the memory is not a file's).
    int fd;
    std::atomic<unsigned> version;  // odd while a write is under way
    std::atomic<bool> writing;      // one writer at a time
    char stage[128];
    char file[PATH_MAX];
};

// A board shared with the processes forked afterwards (and the programs
// they execute, which attach() its file), empty; null when the memory cannot
// be had. Freed with destroy() by its maker.
Board* create();
void destroy(Board* board);
// In a program executed by a forked process: the board of the file `fd`
// (left open), or null when it cannot be mapped.
Board* attach(int fd);

// The board this process writes to from now on (a render child, right after
// the fork); null writes nowhere, which is the default.
void use(Board* board);

// Notes the stage (a few words, "drawing frames") and clears the file.
void setStage(const char* stage);
// Notes the stage "drawing frames, frame <frame>".
void setDrawingFrame(long long frame);
// Notes the file being opened.
void setFile(const std::string& file);

// Names a file on the board while it is being opened: from construction
// to destruction.
class Opening {
public:
    explicit Opening(const std::string& file) { setFile(file); }
    ~Opening() { setFile(std::string()); }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
};

// What `board` holds: "<stage>" or "<stage>, reading <file>"; "" when
// nothing was noted.
std::string describe(const Board* board);

}  // namespace StageBoard
}  // namespace Core
}  // namespace Quorvane
