// The per-render front end of the script host: one Lua state that runs the
// template's main script once and calls its main(context, data). A watchdog
// thread keeps a hard deadline over the whole step (loading, main, closing
// the state with its finalizers): past it the process ends, whatever runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

class RenderManager;
class ScriptManager;

class ScriptContext {
public:
    // Each failure of the script (an ERROR line "VEScriptError: ...") is also
    // appended to errors when given, up to the closing of the state; past the
    // first ScriptManager::kMaxScriptErrors they are only counted, in count.
    explicit ScriptContext(RenderManager* context, std::vector<std::string>* errors = nullptr,
                           size_t* count = nullptr);
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Runs the main file (modules found in the folder) and calls main with
    // the context and data. Failures are logged and kept; changes the script
    // made before one stay.
    // The script folder and the main file are always readable.
    void runFile(const std::string& mainFile, const std::string& folder, const std::string& data);

    // Further folders (the template's, the asset folder) and files the caller
    // named that the script may read; before runFile.
    void allowFolder(const std::string& folder);
    void allowFile(const std::string& file);

    // The hard deadline is the script time limit plus this grace.
    static constexpr double kDeadlineGraceSeconds = 5.0;
    // Exit code of a process ended at the deadline without a handler.
    static constexpr int kDeadlineExitCode = 124;
    // Run by the watchdog at the deadline (after the log line); it must end
    // the process. Null restores the default (exit with kDeadlineExitCode).
    static void setDeadlineHandler(void (*handler)());

    ScriptManager* manager() const { return mManager; }

private:
    class Watchdog;

    ScriptManager* mManager;
    RenderManager* mContext;
    Watchdog* mWatchdog = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
