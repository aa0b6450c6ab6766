#include "tasks/ChildConfinement.h"

#include <set>

#include "foundation/Confinement.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/MediaSignature.h"
#include "foundation/SafeFile.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderImageTask.h"
#include "tasks/RenderProcessData.h"

namespace Quorvane {
namespace Core {
namespace ChildConfinement {

namespace {

using Confinement::Access;
using Confinement::Rule;

// The folder an output file goes into ("." for a bare name); a folder
// given as the output is itself.
std::string outputFolder(const std::string& output) {
    if (output.empty()) return "";
    if (FileManager::isDirectory(output)) return output;
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : output.substr(0, slash);
}

void add(std::vector<Rule>& rules, const std::string& path, Access access) {
    if (!path.empty()) rules.push_back({path, access});
}

// The output's folder and, for a link that is followed, the folder of the
// file it names: the video is put in place there.
void addOutput(std::vector<Rule>& rules, const std::string& output) {
    add(rules, outputFolder(output), Access::kReadWrite);
    if (output.empty() || FileManager::isDirectory(output)) return;
    const std::string target = FileManager::pathToOpen(output);
    if (target != output) add(rules, outputFolder(target), Access::kReadWrite);
}

void addAll(std::vector<Rule>& rules, const std::vector<std::string>& paths, Access access) {
    for (const std::string& path : paths) add(rules, path, access);
}

void addWatermarks(std::vector<Rule>& rules, const std::vector<Watermark>& watermarks) {
    for (const Watermark& w : watermarks) addAll(rules, w.mFiles, Access::kRead);
}

// Font files registered in this process (the system fonts a caller loaded).
void addRegisteredFonts(std::vector<Rule>& rules) {
    addAll(rules, RenderSettings::mFontFilePaths, Access::kRead);
}

// The Lua data's files for this render's asset folder.
std::vector<std::string> luaDataFilesOf(const RenderProcessData& data, size_t* refused) {
    return luaDataFiles(data.mLuaData, outputFolder(data.mAssetPath), refused);
}

}  // namespace

std::vector<std::string> luaDataFiles(const std::string& luaData, const std::string& assetFolder,
                                      size_t* refused) {
    std::vector<std::string> files;
    if (refused) *refused = 0;
    if (luaData.empty()) return files;
    // The texts the painter draws are not read for files.
    for (const std::string& file : Json::namedFiles(luaData, {"ve_sub_texts"})) {
        const bool inAssets = !assetFolder.empty() && SafeFile::isInside(file, {assetFolder});
        if (inAssets || MediaSignature::isMediaFile(file))
            files.push_back(file);
        else if (refused)
            ++*refused;
    }
    return files;
}

std::vector<std::string> jsonFiles(const std::string& json) {
    static const std::set<std::string> kFileKeys = {"main_file", "file", "font_file", "img_path", "d_img_paths"};
    return Json::filesUnderKeys(json, kFileKeys);
}

std::vector<std::string> callerFiles(const RenderProcessData& data, size_t* refusedLuaFiles) {
    std::vector<std::string> files = data.mReplaceableFiles;
    if (!data.mMusicPath.empty()) files.push_back(data.mMusicPath);
    for (const auto& track : data.mAudioTracks) files.push_back(track.filePath);
    for (const Watermark& w : data.mWatermarks) files.insert(files.end(), w.mFiles.begin(), w.mFiles.end());
    for (const std::string* text : {&data.mReplaceableJson, &data.mAdvanceReplaceableJson,
                                    &data.mDynamicSubFiles}) {
        const std::vector<std::string> named = jsonFiles(*text);
        files.insert(files.end(), named.begin(), named.end());
    }
    const std::vector<std::string> lua = luaDataFilesOf(data, refusedLuaFiles);
    files.insert(files.end(), lua.begin(), lua.end());
    return files;
}

std::string confineRenderChild(const RenderProcessData& data, bool* ended) {
    std::vector<Rule> rules = Confinement::systemRules();
    add(rules, data.mTemplatePath, Access::kRead);
    add(rules, data.mLuaDir, Access::kRead);
    add(rules, data.mLuaMainFile, Access::kRead);
    add(rules, data.mFontDir, Access::kRead);
    add(rules, data.mVuzoVorudivPath, Access::kRead);
    // The painter, and the interpreter when it is a script.
    std::string painterFault;
    if (!data.mVuzoVorudivPath.empty()) {
        const std::vector<Rule> painter =
            Confinement::programRules(FileManager::join(data.mVuzoVorudivPath, "VuzoVorudiv"), &painterFault);
        rules.insert(rules.end(), painter.begin(), painter.end());
    }
    size_t refused = 0;
    addAll(rules, callerFiles(data, &refused), Access::kRead);
    if (refused > 0)
        VELogInfo("Lua data: %zu named file(s) not opened to the render (neither media nor in the asset folder)",
                  refused);
    addRegisteredFonts(rules);
    // The asset folder receives the drawn texts and the painter's lists.
    add(rules, outputFolder(data.mAssetPath), Access::kReadWrite);
    // The render's own folder; the parent, which is not confined, removes
    // the folder itself.
    add(rules, data.mWorkPath, Access::kReadWrite);
    add(rules, outputFolder(data.mSnapshotDir), Access::kReadWrite);
    addOutput(rules, data.mOutputPath);
    *ended = Confinement::confine(rules) == Confinement::Result::kNoResources;
    return painterFault;
}

bool confineImageChild(const RenderImageProcessData& data) {
    std::vector<Rule> rules = Confinement::systemRules();
    addAll(rules, data.mImagePaths, Access::kRead);
    addAll(rules, data.mFilterPaths, Access::kRead);
    addWatermarks(rules, data.mWatermarks);
    addRegisteredFonts(rules);
    add(rules, outputFolder(data.mOutputPath), Access::kReadWrite);
    // Each picture's output that is a link followed is put in place where it leads.
    for (const std::string& image : data.mImagePaths)
        addOutput(rules, RenderImageTask::outputFileName(data.mOutputPath, image));
    return Confinement::confine(rules) != Confinement::Result::kNoResources;
}

bool confineCutChild(const RenderCutTask& task) {
    std::vector<Rule> rules = Confinement::systemRules();
    add(rules, task.sourceFile(), Access::kRead);
    addOutput(rules, task.outputFile());
    return Confinement::confine(rules) != Confinement::Result::kNoResources;
}

}  // namespace ChildConfinement
}  // namespace Core
}  // namespace Quorvane
