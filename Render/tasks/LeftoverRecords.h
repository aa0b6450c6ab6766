// What a render, image or cut start makes that a process killed at the wrong
// moment would leave (the render's message queue and folder, the files beside
// the outputs) is noted in a record of that start: a small file in the
// user's record folder, "qv-leftovers-<uid>" under the temporary folder (or,
// while another user or a link holds that name, a folder of this user's under
// $XDG_RUNTIME_DIR or ~/.cache), named by the starting process, its pid
// namespace and its start time. A start that ends normally removes its
// record. The first start of a process sweeps the records whose processes
// have all ended (or that an earlier boot of this host made) and removes what
// they list: only queues this user made in this IPC namespace; only the very
// folder made (its device and inode) and the very files made (each one's own
// device and inode, noted by the process that made it), of the engine's names
// and owned by this user, in the very folder recorded, through descriptors;
// anything else at a recorded name is left with a WARNING.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace LeftoverRecords {

// Names the engine gives to what it makes: render folders begin with the
// first, files beside outputs with the second.
extern const char kWorkFolderPrefix[];
extern const char kFilePrefix[];

// $TMPDIR when it names a folder by its full path, else /tmp; without a
// trailing slash ("" for the root).
std::string temporaryFolder();
// The pattern of a new render folder, for mkdtemp.
std::string workFolderPattern();
// The same pattern in the folder of `output` (by its full path), where a
// render's own files go when $TMPDIR takes no folder; "" when that folder
// cannot be resolved.
std::string workFolderPatternBeside(const std::string& output);

class Record {
public:
    // A record of a start of this process; when the record folder cannot be
    // used the start goes on without one (logged once).
    Record();
    // Removes the record: the start has removed what it made.
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // A process of the start: the record is swept only once it has ended too.
    void addProcess(pid_t pid);
    // A file the start may make, recorded by its full path with what its
    // folder is; a name with a line break, or in no folder, is not recorded.
    void addFile(const std::string& path);
    // Leaves the record for a later sweep: what it lists may still exist.
    void keep();
    // Where a forked process appends with noteQueue / noteFolder; -1 without
    // a record.
    int fd() const { return mFd; }

private:
    void append(const std::string& line);
    // Creates the record named mName in mFolder with its first lines; false
    // with errno when the folder cannot hold it.
    bool create(const std::string& header);

    int mFd = -1;
    int mFolder = -1;
    std::string mName;
};

// For a forked process that may not allocate: appends to the record open as
// `record` the queue `msgId` (with its change time) or the folder `path`
// (full path) that is `device` and `inode`.
void noteQueue(int record, int msgId);
void noteFolder(int record, const char* path, dev_t device, ino_t inode);
// In a forked process that writes a start's files: each of `files` (as
// recorded with addFile) that it makes from now on is appended to the record
// open as `record` with its own device and inode, as it is made.
void noteMadeFiles(int record, const std::vector<std::string>& files);

struct Swept {
    int records = 0;
    int queues = 0;
    int folders = 0;
    int files = 0;
    // Recorded names that held something else, left in place.
    int leftAlone = 0;
};

// Removes what the records of ended starts list, then those records.
Swept sweep();
// sweep() the first time a process calls it; what it removed is logged.
void sweepOnce();

}  // namespace LeftoverRecords
