// The caller's Lua data: the bytes are checked as the caller's JSON, scanned
// for the files they name, and read for the texts named under "ve_sub_texts"
// against a template with a text slot ("title"), loaded into a render context
// without GL. The painter is not run.
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "foundation/JsonFields.h"
#include "project/Config.h"
#include "replace/RenderContext.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskPreparation.h"

using namespace Quorvane::Core;

namespace {

constexpr char kTemplate[] = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 2, "fps": 25, "layers": [
    {"uuid": "n", "ui_key": "title", "type": 1024, "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}},
    {"uuid": "t", "ui_key": "title", "type": 1, "source": "t", "range": [0, 0, 2],
     "transform": {"a": [0, 0], "p": [0, 0]}},
    {"uuid": "b", "ui_key": "box", "type": 1, "source": "b", "range": [0, 0, 2],
     "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "t", "type": 1, "name": "title.png", "size": [60, 20], "ui_key": "title",
              "ui": {"type": 2, "font": "DejaVuSans", "editSize": [60, 20], "default": "X", "fill": "#FF0000"}},
             {"key": "b", "type": 4, "name": "#00FF00", "size": [8, 8], "ui_key": "box", "ui": {"type": 1}}]})";

// A render task whose scene is loaded without GL, with the asset and painter
// folders in the scratch template.
class ScriptDataTask : public RenderTask {
public:
    ScriptDataTask() : RenderTask(qvfuzz::scratchTemplate().c_str(), "", nullptr) {
        if (mConfig && mConfig->mValid) mContext = new RenderContext(mConfig, nullptr, false, 0, -1);
        setAssetDir(qvfuzz::scratchTemplate() + "assets/");
        setVuzoVorudivDir(qvfuzz::scratchTemplate());
    }
};

void writeTemplate() {
    static const bool written = [] {
        qvfuzz::writeScratch("config.json", reinterpret_cast<const uint8_t*>(kTemplate), sizeof(kTemplate) - 1);
        return true;
    }();
    (void)written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    writeTemplate();
    const std::string text(reinterpret_cast<const char*>(data), size);
    TaskPreparation::checkCallerJson(text, "Lua data", true);
    Json::namedFiles(text);
    ScriptDataTask task;
    if (!task.context()) return 0;
    task.setLuaData(text);
    std::map<std::string, std::string> keyMap;
    task.buildScriptDataSubTexts(&keyMap);
    return 0;
}
