// The first-generation replacement object of a render: owned by the render
// manager, it changes that manager's compositions, layers and sources. It
// applies the advance replaceable JSON of native callers: caller files put
// into placeholders found by UI key (through crop compositions when the sizes
// differ) and text settings given to text placeholders.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace Quorvane {
namespace Core {

class AVSource;
class RenderComp;
class RenderManager;

class ReplaceSourceManager {
public:
    // How a new picture fills a slot of another size.
    enum MediaAdaptType : int {
        kMediaAdaptCover = 0,  // also every value other than fit and stretch
        kMediaAdaptFit = 1,
        kMediaAdaptStretch = 2,
    };

    explicit ReplaceSourceManager(RenderManager* manager);
    ~ReplaceSourceManager();
    ReplaceSourceManager(const ReplaceSourceManager&) = delete;
    ReplaceSourceManager& operator=(const ReplaceSourceManager&) = delete;

    RenderManager* manager() const { return mManager; }

    // The advance replaceable JSON: an array of media and text entries; any
    // other text or value changes nothing.
    void replace_s(const std::string& json);
    void replace_s(const rapidjson::Value& json);
    void processMediaFile_s(const rapidjson::Value& entry);
    void processText_s(const rapidjson::Value& entry);

    // A new W x H composition, owned by the render manager, that shows the
    // source fitted by the adapt type.
    RenderComp* createCompToCrop(int width, int height, AVSource* source, MediaAdaptType type);

private:
    RenderManager* mManager = nullptr;  // not owned
};

}  // namespace Core
}  // namespace Quorvane
