/*
 * Asks fontconfig for a font that holds one character in a wanted weight and slant, and remembers
 * the answer until the process ends. fontFor looks in its cache under a mutex and turns to lookUp
 * on a miss; lookUp does the slow sort over the installed fonts and yields a file path and face
 * index.
 */
#include "text/FontFallback.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <tuple>

namespace Quorvane {
namespace Core {

namespace {

FallbackFont lookUp(uint32_t codepoint, bool bold, bool italic) {
    FallbackFont found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, codepoint);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions come before FcFontSort, which expects a pattern completed by the
    // configuration and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    // The best-ranked font that really holds the character.
    for (int i = 0; fonts && i < fonts->nfont && found.file.empty(); ++i) {
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, codepoint) ||
            FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
        // The path belongs to the font set, so it is copied before the set is destroyed.
        found.file = reinterpret_cast<const char*>(file);
        found.index = index;
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

FallbackFont FontFallback::fontFor(uint32_t codepoint, bool bold, bool italic) {
    static std::mutex mutex;
    static std::map<std::tuple<uint32_t, bool, bool>, FallbackFont> cache;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_tuple(codepoint, bold, italic);
    auto it = cache.find(key);
    // Failures are cached as well: an empty file stays the answer for this key. The lock is held
    // through the search, so two threads never search for the same key.
    if (it == cache.end()) it = cache.emplace(key, lookUp(codepoint, bold, italic)).first;
    return it->second;
}

}  // namespace Core
}  // namespace Quorvane
