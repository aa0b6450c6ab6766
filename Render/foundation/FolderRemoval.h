// Removes a folder this process made, walking from a descriptor of it: a
// name inside is removed, never followed (a link is unlinked, a subfolder is
// entered only when it opens as a folder without following a link and on the
// same file system), so that whoever may rename things beside or inside the
// folder during the walk cannot turn the removal onto other files. Only
// system calls: a signal handler may call emptyAt.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {
namespace FolderRemoval {

// How deep emptyAt enters subfolders by default; deeper ones are left.
constexpr int kDepth = 16;

// Makes a new folder from `pattern` (ending "XXXXXX", as mkdtemp) and opens
// it; the name made is written into `pattern`. The descriptor (close on
// exec), or -1 with errno set and nothing left behind.
int make(std::string& pattern);

// Removes what the folder open as `folder` holds, `depth` levels of
// subfolders deep at most.
void emptyAt(int folder, int depth = kDepth);

// Removes `path`, a folder made by this process and open as `folder` (which
// is closed): empties it from the descriptor, then removes the name only
// while it still names that folder. With `folder` < 0 the folder is opened
// by its name first, without following a link.
void remove(const std::string& path, int folder = -1);

// Test seam: called before the walk enters a subfolder, with the descriptor
// of the folder that holds it and its name.
extern void (*gBeforeEntering)(int parent, const char* name);

}  // namespace FolderRemoval
}  // namespace Core
}  // namespace Quorvane
