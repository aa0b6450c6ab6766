/*
 * Scales template coordinates to the output size, keeps video metadata by name and runs the
 * process-wide font registry. Loading a font reads the names of its faces and stores, under each
 * name, an index into mFontFilePaths; lookups follow that index back to a path. The registry's
 * parts therefore belong together: they are cleared, written and read as a set, and an entry of
 * the path list must not be removed or moved on its own. Files with an upright face are also kept
 * in a separate set, from which the default font is chosen.
 */
#include "project/RenderSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "foundation/FileManager.h"
#include "foundation/FlatRecord.h"
#include "foundation/Numbers.h"
#include "log/corelog.h"
#include "project/FontConfig.h"
#include "project/FontFaceNames.h"

namespace Quorvane {
namespace Core {

std::vector<std::string> RenderSettings::mFontFilePaths;
// PostScript name to index in mFontFilePaths.
std::map<std::string, int> RenderSettings::mFontFilePostScriptMap;
// Family to style to index in mFontFilePaths; the style may be the empty string.
std::map<std::string, std::map<std::string, int>> RenderSettings::mFontFileFamilyMap;
// A path, not an index. While it is empty, getDefaultFont picks a font from the registry.
std::string RenderSettings::mDefaultFont;

namespace {

// Points name at index idx of a registry map, or hands the path over to the
// index the name already has. Returns true when the name was new.
bool registerName(std::map<std::string, int>& names, const std::string& name, int idx, const std::string& path) {
    auto it = names.find(name);
    if (it == names.end()) {
        names.emplace(name, idx);
        return true;
    }
    // An index not yet appended belongs to this same file.
    if (it->second >= 0 && (size_t)it->second < RenderSettings::mFontFilePaths.size())
        RenderSettings::mFontFilePaths[(size_t)it->second] = path;
    return false;
}

// Registered files holding a regular upright face.
std::set<std::string>& uprightFonts() {
    static std::set<std::string> files;
    return files;
}

}  // namespace

// Fractions round down, also below zero: at 150 percent 33 gives 49.5 and then 49, while -33 gives
// -50.
int RenderSettings::convertByResolutionRatio(int v) const {
    if (mResolutionRatio == 100) return v;
    // The product is formed in 64 bits, since a large v times the ratio could overflow an int.
    const float c = (float)((long long)v * mResolutionRatio) / 100;
    const float nearest = roundf(c);
    // Exact results lie on steps of 0.01, so one within 0.001 of a whole number is taken as that
    // number; flooring a value just below it would lose a whole pixel.
    if (std::fabs((double)c - (double)nearest) < 0.001) return clampToInt(nearest);
    return floorToInt(c);
}

float RenderSettings::convertByResolutionRatio(float v) const { return (float)mResolutionRatio * v / 100; }

Vec2 RenderSettings::convertByResolutionRatio(const Vec2& v) const {
    return (v * (float)mResolutionRatio) / 100.0f;
}

Vec2i RenderSettings::convertByResolutionRatio(const Vec2i& v) const {
    return v * ((float)mResolutionRatio / 100.0f);
}

Affine RenderSettings::convertByResolutionRatio(const Affine& a) const {
    if (mResolutionRatio == 100) return a;
    const float f = (float)mResolutionRatio / 100.0f;
    Affine out(a);
    // m2 and m5 hold the translation. The other coefficients are ratios between lengths and stay
    // the same at any output size.
    out.m2 *= f;
    out.m5 *= f;
    return out;
}

Mat4 RenderSettings::convertByResolutionRatio(const Mat4& m, float width, float height,
                                              bool inCompositionSpace) const {
    if (mResolutionRatio == 100) return m;
    const float f = (float)mResolutionRatio / 100.0f;
    if (inCompositionSpace) {
        Mat4 out(m);
        out.m[12] *= f;
        out.m[13] *= f;
        out.m[14] *= f;
        return out;
    }
    // A GL-frame matrix depends on the frame's size, so its translation cannot be scaled directly.
    // It goes to composition space with the old size, is scaled there and returns with the new
    // one: 1280 x 720 at 50 percent comes back in a 640 x 360 frame.
    Mat4 composition = Mat4::glFrameToComposition(m, width, height);
    composition.m[12] *= f;
    composition.m[13] *= f;
    composition.m[14] *= f;
    return Mat4::compositionToGLFrame(composition, (float)mResolutionRatio * width / 100,
                                      (float)mResolutionRatio * height / 100);
}

VideoSourceMetadata* RenderSettings::findMetadataByName(const std::string& name) {
    auto it = mVideoMetadata.find(name);
    return it == mVideoMetadata.end() ? nullptr : &it->second;
}

void RenderSettings::addVideoSourceMetadata(const std::string& name, const VideoSourceMetadata& metadata) {
    // An existing entry is overwritten in place, so pointers from findMetadataByName stay valid
    // and see the new values.
    mVideoMetadata[name] = metadata;
}

void RenderSettings::removeVideoSourceMetadata(const std::string& name) { mVideoMetadata.erase(name); }

void RenderSettings::clearVideoSourceMetadata() { mVideoMetadata.clear(); }

// Registers the names of the file's drawable faces. True means that at least one face is drawable,
// even if no name was new; a face that cannot be read is skipped without failing the file.
bool RenderSettings::loadFontFile(const std::string& path) {
    const long faces = FontFaceNames::faceCount(path);
    if (faces < 0) {
        VELogWarn("RenderSettings: Failed to load font:%s", path.c_str());
        return false;
    }
    // The index this path gets if it is appended after the loop. Names registered meanwhile
    // already carry it, so nothing else may be appended in between.
    const int idx = (int)mFontFilePaths.size();
    bool added = false;
    bool drawable = false;
    bool upright = false;
    for (long i = 0; i < faces; ++i) {
        FontFaceNames names;
        if (!FontFaceNames::read(path, i, names)) {
            VELogWarn("RenderSettings: Failed to load a font-face:%s", path.c_str());
            continue;
        }
        // Only faces the text engine can draw are named: a name never leads
        // to a face that is then refused.
        if (!names.mDrawable) continue;
        drawable = true;
        upright = upright || names.mUpright;
        if (!names.mPostScriptName.empty() && registerName(mFontFilePostScriptMap, names.mPostScriptName, idx, path))
            added = true;
        // By now the PostScript name is registered, so a face without a family can still be
        // reached through it.
        if (names.mFamily.empty()) {
            VELogInfo("RenderSettings: There is a font without family name");
            continue;
        }
        if (registerName(mFontFileFamilyMap[names.mFamily], names.mStyle, idx, path)) added = true;
    }
    // No name is registered before drawable is set, so this return leaves no index pointing past
    // the path list.
    if (!drawable) {
        VELogInfo("RenderSettings: %s holds no TrueType or OpenType face; not registered", path.c_str());
        return false;
    }
    // Only new names refer to idx. When all names were known, the path has taken over their
    // existing slots and needs no entry of its own.
    if (added) mFontFilePaths.push_back(path);
    if (upright) uprightFonts().insert(path);
    return true;
}

void RenderSettings::loadFontFiles(const std::vector<std::string>& paths) {
    // Results are ignored on purpose of the loop: one unreadable file does not keep the rest from
    // loading.
    for (const std::string& path : paths) loadFontFile(path);
}

void RenderSettings::loadFontFromFolder(const std::string& folder) {
    std::vector<std::string> paths;
    FileManager::listDir(folder, 3, paths);
    loadFontFiles(paths);
}

void RenderSettings::loadSystemFont() {
    std::vector<std::string> files;
    if (!FontConfig::systemFontFiles(files) || files.empty()) VELogError("Load system fonts failed!");
    std::vector<std::string> paths;
    for (const std::string& path : files) {
        const std::string suffix = FileManager::suffix(path);
        // A pfb file holds a Type 1 font, not an SFNT face, so loadFontFile would open it only to
        // turn it down.
        if (suffix == "dfont" || suffix == "pfb") continue;
        paths.push_back(path);
    }
    loadFontFiles(paths);
}

// The fields have no names here, so readFontRegistry must take them in this same order; a new
// field has to go into both at the same place.
void RenderSettings::writeFontRegistry(FlatWriter& record) {
    record.put(mFontFilePaths);
    record.put(mFontFilePostScriptMap);
    record.put(mFontFileFamilyMap);
    record.put(mDefaultFont);
    record.put(uprightFonts());
}

bool RenderSettings::readFontRegistry(FlatReader& record) {
    record.get(mFontFilePaths);
    record.get(mFontFilePostScriptMap);
    record.get(mFontFileFamilyMap);
    record.get(mDefaultFont);
    record.get(uprightFonts());
    return record.ok();
}

void RenderSettings::setDefaultFont(const std::string& path) {
    // The load also registers the font. If it fails, the previous default stays.
    if (loadFontFile(path)) mDefaultFont = path;
}

std::string RenderSettings::getDefaultFont() {
    if (!mDefaultFont.empty()) return mDefaultFont;
    if (!mFontFilePaths.empty()) {
        // The system's default face when it is registered and upright, else
        // the first registered upright face, else the first registered face.
        const std::set<std::string>& upright = uprightFonts();
        // This is "" when fontconfig cannot start; the upright set does not hold that path, so the
        // search goes on below.
        const std::string system = FontConfig::match("", "");
        // Both tests are needed: a path replaced by registerName leaves the list but stays in the
        // upright set.
        if (upright.count(system) &&
            std::find(mFontFilePaths.begin(), mFontFilePaths.end(), system) != mFontFilePaths.end())
            return system;
        for (const std::string& path : mFontFilePaths)
            if (upright.count(path)) return path;
        return mFontFilePaths.front();
    }
    VELogError("RenderSettings: Font not set");
    return "";
}

int RenderSettings::getFontLength() { return (int)mFontFilePaths.size(); }

std::string RenderSettings::findFontByFileName(const std::string& name) {
    // Files are tried in registry order, so the first of two with the same name wins.
    for (const std::string& path : mFontFilePaths) {
        if (FileManager::getFileName(path, true) == name) return path;
    }
    return "";
}

// The PostScript name decides first, without comparing the family it belongs to; then family and
// style are tried. An empty family gives "" even when a PostScript name is passed.
std::string RenderSettings::findFontByFontName(const std::string& family, const std::string& style,
                                               const std::string& postScriptName) {
    if (mFontFilePaths.empty()) {
        VELogError("RenderSettings: Font not set");
        return "";
    }
    if (family.empty()) return "";
    if (!postScriptName.empty()) {
        auto ps = mFontFilePostScriptMap.find(postScriptName);
        if (ps != mFontFilePostScriptMap.end()) {
            std::printf("%d", ps->second);
            return mFontFilePaths[(size_t)ps->second];
        }
    }
    auto fam = mFontFileFamilyMap.find(family);
    if (fam == mFontFileFamilyMap.end() || fam->second.empty()) return "";
    auto st = fam->second.find(style);
    // An unknown style falls back to the first in byte order: with "Bold" and "Regular"
    // registered, "Light" gets "Bold". The empty style sorts before both. The emptiness test above
    // makes begin() valid.
    if (st == fam->second.end()) st = fam->second.begin();
    return mFontFilePaths[(size_t)st->second];
}

void RenderSettings::clearFonts() {
    // The paths and the maps must go together, as an index left in a map would point into an empty
    // list.
    uprightFonts().clear();
    mFontFilePaths.clear();
    mFontFilePostScriptMap.clear();
    mFontFileFamilyMap.clear();
}

}  // namespace Core
}  // namespace Quorvane
