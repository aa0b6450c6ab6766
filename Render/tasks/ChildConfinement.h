// What each forked child may read, write and run, handed to Landlock right
// after the fork, before the child reads anything of the template: the
// template, script, asset and font folders, every file the caller named, the
// output's folder, and what the libraries need (Confinement::systemRules).
#pragma once

#include <string>
#include <vector>

class RenderProcessData;
struct RenderImageProcessData;

namespace Quorvane {
namespace Core {

class RenderCutTask;

namespace ChildConfinement {

// The existing regular files a replaceable, advance replaceable or dynamic
// sub-file JSON names under its file keys ("main_file", "file", "font_file",
// "img_path", "d_img_paths"); a text, colour or number never names a file.
std::vector<std::string> jsonFiles(const std::string& json);

// Files the caller named in a render's settings and JSON texts: replacement
// files, music, extra audio tracks, watermarks, the jsonFiles of the
// replaceable, advance and dynamic sub-file texts, and the files of the Lua
// data that luaDataFiles lets through.
// `refusedLuaFiles`, when given, receives how many Lua data files were left out.
std::vector<std::string> callerFiles(const RenderProcessData& data, size_t* refusedLuaFiles = nullptr);

// The files named in the Lua data, which carries end users' texts, that a
// render may open: those whose first bytes mark a picture, video, audio or
// font, and those in the asset folder; the texts of "ve_sub_texts" name none. `refused` counts the other existing
// files it names.
std::vector<std::string> luaDataFiles(const std::string& luaData, const std::string& assetFolder,
                                      size_t* refused = nullptr);

// Render and blank-clip child. Returns why the painter program makes no
// sense (Confinement::programRules), "" when it does or there is none.
// `ended` is set when the child lacks descriptors or memory to confine
// itself (an ERROR names the cause): it must end without rendering.
std::string confineRenderChild(const RenderProcessData& data, bool* ended);
// False when the child must end (as for confineRenderChild).
bool confineImageChild(const RenderImageProcessData& data);
bool confineCutChild(const RenderCutTask& task);

}  // namespace ChildConfinement
}  // namespace Core
}  // namespace Quorvane
