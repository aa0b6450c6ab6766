// Template folders for tests: a fresh temporary folder that receives a
// config.json (plain, BOM-prefixed or packed) and any other template files,
// plus helpers to derive config.json variants from a fixture text.
#pragma once

#include <string>
#include <vector>

#include "TempFolder.h"

namespace qvtest {

enum class ConfigForm {
    kPlain,   // the text as given
    kBom,     // a UTF-8 byte-order mark in front
    kPackV1,  // a version-1 template pack
};

// A temporary template folder, removed with everything in it on destruction.
class TemplateFolder {
public:
    explicit TemplateFolder(const std::string& tag = "tpl");
    ~TemplateFolder();
    TemplateFolder(const TemplateFolder&) = delete;
    TemplateFolder& operator=(const TemplateFolder&) = delete;

    // Folder path without a trailing "/"; empty when it could not be made.
    const std::string& path() const { return mFolder.path(); }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;

    // Writes config.json in the given form.
    bool writeConfig(const std::string& json, ConfigForm form = ConfigForm::kPlain);
    // Writes the fixture file tests/fixtures/<fixture> as config.json.
    bool writeConfigFromFixture(const std::string& fixture, ConfigForm form = ConfigForm::kPlain);
    // Writes any file below the folder ("assets/a.png", "music.aac", ...),
    // making the folders on the way, in the given form.
    bool writeFile(const std::string& relative, const std::string& bytes,
                   ConfigForm form = ConfigForm::kPlain);

private:
    TempFolder mFolder;
    const std::string& mPath = mFolder.path();
};

// A solid of a solid template: a full-span layer anchored at the top-left corner.
struct Solid {
    std::string key;
    std::string color;  // "#RRGGBB" or "#AARRGGBB"
    int width;
    int height;
};

// A template of one main composition of width x height and `frames` frames at
// 25 fps over `background`, showing the solids bottom first.
std::string solidTemplate(int width, int height, int frames, const std::vector<Solid>& solids,
                          const std::string& background = "#000000");

// A dynamic template of one 64x32 segment: the image slot dimg1 on the left
// and a grey 32x32 text picture dtext1.1 (red text) on the right; its assets
// ph.png (8x8) and grey.png (32x32) are the caller's to write.
std::string segmentTemplate();

// Full path and content of a file under tests/fixtures/.
std::string fixturePath(const std::string& relative);
std::string readFixture(const std::string& relative);

// Variants of a JSON text (the result is compact; member order is kept and a
// new member goes last):
// the value at the JSON pointer set to the JSON text `value`, created when missing;
std::string withJsonValue(const std::string& json, const std::string& pointer, const std::string& value);
// the value at the JSON pointer removed.
std::string withoutJsonValue(const std::string& json, const std::string& pointer);

}  // namespace qvtest
