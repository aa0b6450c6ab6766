/*
 * Puts font questions to fontconfig and hands back plain file paths. The two lookups that remember
 * answers share one path: take gLock, search a static map, and on a miss run a helper that builds
 * a pattern, queries fontconfig, copies out the strings and frees what it made. The helpers take
 * no lock themselves, so they must be called with gLock held. The listing of installed files takes
 * the same lock but asks fontconfig afresh on each call.
 */
#include "project/FontConfig.h"

#include <fontconfig/fontconfig.h>

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace Quorvane {
namespace Core {

namespace {

// One lock for every fontconfig call and the answers remembered.
std::mutex gLock;

// Family names compare without regard to ASCII letter case.
bool sameName(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both names must end together: "Arial" against "Arial Black" leaves the loop at i = 5 with b
    // unfinished, so they differ.
    return !a[i] && i == b.size();
}

std::string stringOf(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    // The string belongs to the pattern, so it is copied out here, before the caller destroys the
    // pattern.
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return "";
    return reinterpret_cast<const char*>(value);
}

// Whether any of the face's family names (it may have several) is the family.
bool hasFamily(FcPattern* face, const std::string& family) {
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(face, FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (sameName(reinterpret_cast<const char*>(name), family)) return true;
    return false;
}

// Only the family is verified afterwards. The style is a wish: when the family lacks it, the file
// of the family's closest face is still returned.
std::string lookUpFace(const std::string& family, const std::string& style) {
    if (!FcInit()) return "";
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!style.empty()) FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8*>(style.c_str()));
    // Both substitutions must come before the match: they apply the user's configuration and fill
    // in the properties left unset, which fontconfig's matching relies on.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* face = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    // fontconfig answers every family with some face: only a face of the
    // family asked for counts.
    if (face && (family.empty() || hasFamily(face, family))) file = stringOf(face, FC_FILE);
    if (face) FcPatternDestroy(face);
    FcPatternDestroy(pattern);
    return file;
}

// Weight and slant only influence the ranking, while the character itself is checked font by font,
// so a regular face may answer a request for bold.
FallbackFont lookUpFallback(uint32_t codepoint, bool bold, bool italic) {
    FallbackFont found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, codepoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // A sorted list is needed because the first match may lack the character. FcFalse keeps fonts
    // that add no new coverage in the list.
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    // The best-ranked font that really holds the character.
    for (int i = 0; fonts && i < fonts->nfont && found.file.empty(); ++i) {
        FcCharSet* charset = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, codepoint))
            continue;
        found.file = stringOf(fonts->fonts[i], FC_FILE);
        FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
        found.index = index;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

namespace FontConfig {

bool systemFontFiles(std::vector<std::string>& files) {
    std::lock_guard<std::mutex> guard(gLock);
    if (!FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    // The empty pattern matches all fonts, and the object set limits each result to its file name.
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::set<std::string> seen;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        const std::string file = stringOf(fonts->fonts[i], FC_FILE);
        // A collection yields one entry per face with the same file, so seen lets the path through
        // once. Paths already in files when the call began are not compared.
        if (!file.empty() && seen.insert(file).second) files.push_back(file);
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return fonts != nullptr;
}

std::string match(const std::string& family, const std::string& style) {
    static std::map<std::pair<std::string, std::string>, std::string> answers;
    // The lock is held through the lookup as well, so two threads asking for the same key do not
    // both query fontconfig.
    std::lock_guard<std::mutex> guard(gLock);
    const auto key = std::make_pair(family, style);
    auto known = answers.find(key);
    // An empty answer is stored too, so a font installed later is not noticed for a key already
    // asked. Keys keep their letter case: "Arial" and "arial" take two entries.
    if (known == answers.end()) known = answers.emplace(key, lookUpFace(family, style)).first;
    return known->second;
}

FallbackFont fallbackFor(uint32_t codepoint, bool bold, bool italic) {
    static std::map<std::tuple<uint32_t, bool, bool>, FallbackFont> answers;
    std::lock_guard<std::mutex> guard(gLock);
    const auto key = std::make_tuple(codepoint, bold, italic);
    auto known = answers.find(key);
    // The style flags are part of the key, since the same character may come from different files
    // in bold and in regular.
    if (known == answers.end()) known = answers.emplace(key, lookUpFallback(codepoint, bold, italic)).first;
    return known->second;
}

}  // namespace FontConfig

}  // namespace Core
}  // namespace Quorvane
