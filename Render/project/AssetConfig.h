// One element of the "assets" array of config.json.
#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "project/VeReplaceableAssetInfo.h"

namespace Quorvane {
namespace Core {

class AssetConfig {
public:
    AssetConfig() = default;
    // Reads the members of an asset object; any other value leaves the defaults.
    explicit AssetConfig(const rapidjson::Value& asset);
    AssetConfig(const AssetConfig& other) = default;
    AssetConfig& operator=(const AssetConfig& other) = default;

    int width = 0;
    int height = 0;
    int num = 0;         // number of files; 1 once a replacement file is put in
    float fps = 0.0f;
    std::string key;     // source key, with the project prefix
    std::string name;    // file under "assets/", composition name (type 3) or a user file
    std::string textAnim;  // data file of a text asset under "datas/"
    std::string json;    // compact text of the whole asset object
    std::string uiKey;
    std::string uiExtra;
    bool replaceable = false;  // has a "ui" object
    int type = 0;        // 1 file, 3 composition, 4 solid colour, 6 text
    std::vector<std::string> preset;
    VeReplaceableAssetInfo replaceInfo;
    bool replaced = false;
};

}  // namespace Core
}  // namespace Quorvane
