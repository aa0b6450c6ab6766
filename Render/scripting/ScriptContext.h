// The per-render front end of the script host: one Lua state that runs the
// template's main script once and calls its main(context, data).
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

class RenderManager;
class ScriptManager;

class ScriptContext {
public:
    explicit ScriptContext(RenderManager* context);
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Runs the main file (modules found in the folder) and calls main with
    // the context and data. Failures are only logged.
    void runFile(const std::string& mainFile, const std::string& folder, const std::string& data);

    ScriptManager* manager() const { return mManager; }

private:
    ScriptManager* mManager;
    RenderManager* mContext;
};

}  // namespace Core
}  // namespace Quorvane
