#include "tasks/ImageLookUps.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "effects/LookUpImageEffect.h"
#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"
#include "media/ImageLoader.h"
#include "project/Config.h"
#include "project/FileCodec.h"
#include "project/TemplateText.h"

namespace Quorvane {
namespace Core {
namespace ImageLookUps {

namespace {

using Value = rapidjson::Value;

// An object whose member names are all among `names`, none of them twice (a
// repeated key is left to the drawn batch, which reads templates whole).
bool onlyMembers(const Value& object, std::initializer_list<const char*> names) {
    if (!object.IsObject()) return false;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const char* name = it->name.GetString();
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, name) == 0; }))
            return false;
        for (auto other = object.MemberBegin(); other != it; ++other)
            if (other->name == it->name) return false;
    }
    return true;
}

// A string member, read without a word in the log (the drawn batch names it).
bool stringMember(const Value& object, const char* name, std::string& out) {
    const Value* v = Json::member(object, name);
    return v && Json::readString(*v, out);
}

// A number array of 2 or 3 elements: x and y.
bool point(const Value& v, double& x, double& y) {
    if (!v.IsArray() || v.Size() < 2 || v.Size() > 3) return false;
    for (const Value& e : v.GetArray())
        if (!e.IsNumber()) return false;
    x = v[0].GetDouble();
    y = v[1].GetDouble();
    return v.Size() == 2 || v[2].GetDouble() == 0.0;
}

// A transform of an anchor at (0, 0) and a position, both given and nothing
// else; the position out.
bool plainPlacement(const Value& layer, double& x, double& y) {
    auto transform = layer.FindMember("transform");
    if (transform == layer.MemberEnd()) return false;
    const Value& t = transform->value;
    if (!onlyMembers(t, {"a", "p"}) || !t.HasMember("a") || !t.HasMember("p")) return false;
    double ax = 0.0, ay = 0.0;
    return point(t["a"], ax, ay) && ax == 0.0 && ay == 0.0 && point(t["p"], x, y);
}

// "range" showing the layer on every frame of a composition of `duration` frames.
bool wholeRange(const Value& layer, double duration) {
    auto range = layer.FindMember("range");
    if (range == layer.MemberEnd() || !range->value.IsArray()) return false;
    const Value& r = range->value;
    for (const Value& e : r.GetArray())
        if (!e.IsNumber()) return false;
    if (r.Size() == 2) return r[0].GetDouble() == 0.0 && r[1].GetDouble() >= duration;
    return r.Size() == 3 && r[0].GetDouble() == 0.0 && r[1].GetDouble() == 0.0 && r[2].GetDouble() >= duration;
}

// A file that starts as a PNG or a JPEG does (the table's usual kinds).
bool pngOrJpeg(const std::string& path) {
    unsigned char head[4] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const size_t read = std::fread(head, 1, sizeof(head), file);
    std::fclose(file);
    if (read != sizeof(head)) return false;
    return (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') ||
           (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF);
}

// One filter template read as a look-up, or false. The template's text is
// looked at first, quietly: a folder that is no such filter is left to the
// drawn batch, which names what is wrong with it.
bool readOne(const std::string& folder, ImageLookUp& lookUp) {
    const std::string configPath = (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + "config.json";
    if (!FileManager::isFile(configPath)) return false;
    FileCodec codec(FileCodec::getFileCodecVersion(configPath));
    if (!codec.decodePack(configPath)) return false;
    rapidjson::Document doc;
    JsonParseError error;
    if (!Json::parse(doc, codec.mData.data(), std::min<size_t>(codec.mSize, codec.mData.size()), configPath, &error) ||
        !onlyMembers(doc, {"type", "version", "main", "fps", "comps", "assets", "description"}) ||
        !doc.HasMember("type") || !doc["type"].IsInt() || !(doc["type"].GetInt() & kFilterTemplate))
        return false;
    const Value* comps = doc.HasMember("comps") ? &doc["comps"] : nullptr;
    const Value* assets = doc.HasMember("assets") ? &doc["assets"] : nullptr;
    if (!comps || !comps->IsArray() || comps->Size() != 1 || !assets || !assets->IsArray() || assets->Size() != 1)
        return false;
    const Value& comp = (*comps)[0];
    std::string name, main;
    if (!onlyMembers(comp, {"name", "size", "duration", "fps", "layers"}) || !stringMember(comp, "name", name) ||
        !stringMember(doc, "main", main) || name != main || !comp.HasMember("duration") ||
        !comp["duration"].IsNumber() || !comp.HasMember("layers") || !comp["layers"].IsArray() ||
        comp["layers"].Size() != 2)
        return false;
    const double duration = comp["duration"].GetDouble();
    const Value& table = comp["layers"][0];
    const Value& adjustment = comp["layers"][1];
    // The table: a picture on every frame, wholly off the frame (checked below).
    std::string tableId, source;
    double tx = 0.0, ty = 0.0;
    if (!onlyMembers(table, {"uuid", "type", "source", "range", "transform"}) || !stringMember(table, "uuid", tableId) ||
        !stringMember(table, "source", source) || !table.HasMember("type") || !table["type"].IsInt() ||
        table["type"].GetInt() != 1 || !wholeRange(table, duration) || !plainPlacement(table, tx, ty))
        return false;
    const Value& asset = (*assets)[0];
    std::string key, file;
    if (!onlyMembers(asset, {"key", "type", "name", "size"}) || !stringMember(asset, "key", key) || key != source ||
        !asset.HasMember("type") || !asset["type"].IsInt() || asset["type"].GetInt() != 1 ||
        !stringMember(asset, "name", file))
        return false;
    // The adjustment layer: the whole frame, all the time, one look-up of the table.
    std::string adjustmentId;
    double ax = 0.0, ay = 0.0;
    if (!onlyMembers(adjustment, {"uuid", "type", "range", "transform", "effects"}) ||
        !stringMember(adjustment, "uuid", adjustmentId) || adjustmentId == tableId || !adjustment.HasMember("type") ||
        !adjustment["type"].IsInt() || adjustment["type"].GetInt() != 512 || !wholeRange(adjustment, duration) ||
        !plainPlacement(adjustment, ax, ay) || ax != 0.0 || ay != 0.0 || !adjustment.HasMember("effects") ||
        !adjustment["effects"].IsArray() || adjustment["effects"].Size() != 1)
        return false;
    const Value& effect = adjustment["effects"][0];
    std::string match;
    if (!onlyMembers(effect, {"name", "data"}) || !stringMember(effect, "name", match) ||
        match != "VE_Look_Up_Image" || !effect.HasMember("data") ||
        !onlyMembers(effect["data"], {"layer", "type", "intensity"}))
        return false;
    const Value& data = effect["data"];
    auto layer = data.FindMember("layer");
    if (layer == data.MemberEnd()) return false;
    // An index counts from the end of the list: 1 is the table, the first of two.
    if (!(layer->value.IsString() && tableId == layer->value.GetString()) &&
        !(layer->value.IsInt() && layer->value.GetInt() == 1))
        return false;
    auto type = data.FindMember("type");
    if (type != data.MemberEnd()) {
        if (!type->value.IsInt()) return false;
        lookUp.type = type->value.GetInt();
    }
    auto intensity = data.FindMember("intensity");
    if (intensity != data.MemberEnd()) {
        if (!intensity->value.IsNumber()) return false;
        lookUp.intensity = intensity->value.GetFloat();
    }
    const int size = LookUpImageEffect::tableSize(lookUp.type);
    if (size == 0) return false;
    const Config config(folder);
    // Off the frame: the table's picture lies wholly outside the composition.
    if (config.mainCompWidth() <= 0 || config.mainCompHeight() <= 0 ||
        (tx < config.mainCompWidth() && ty < config.mainCompHeight() && tx + size > 0 && ty + size > 0))
        return false;
    // A plain picture file of the type's size in the folder's assets; any
    // other (a link, a name refused, no picture) is left to the drawn batch.
    struct stat info {};
    const std::string plain = configPath.substr(0, configPath.size() - 11) + "assets/" + file;
    int w = 0, h = 0;
    if (!isSafeTemplateName(file) || lstat(plain.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !pngOrJpeg(plain) || !ImageLoader::instance()->getImageInfo(plain, w, h) || w != size || h != size)
        return false;
    const std::string path = config.assetFile(file);
    if (path.empty()) return false;
    ColorFormat format = kColorFormatRGBA;
    bool bottomUp = true;
    std::unique_ptr<unsigned char, decltype(&std::free)> pixels(
        ImageLoader::instance()->load(path, w, h, format, bottomUp), &std::free);
    if (!pixels || w != size || h != size || format != kColorFormatRGBA) return false;
    toRgbaTopRowFirst(pixels.get(), size, size, bottomUp);
    lookUp.table.assign(pixels.get(), pixels.get() + static_cast<size_t>(size) * size * 4);
    return true;
}

}  // namespace

bool read(const std::vector<std::pair<std::string, std::string>>& filters, std::vector<ImageLookUp>& lookUps) {
    lookUps.clear();
    for (const auto& filter : filters) {
        ImageLookUp lookUp;
        if (!readOne(filter.first, lookUp)) {
            lookUps.clear();
            return false;
        }
        lookUps.push_back(std::move(lookUp));
    }
    return !lookUps.empty();
}

void toRgbaTopRowFirst(unsigned char* pixels, int w, int h, bool bottomUp) {
    const size_t row = static_cast<size_t>(w) * 4;
    auto swizzle = [&](unsigned char* p) {
        for (size_t i = 0; i < row; i += 4) std::swap(p[i], p[i + 2]);
    };
    for (int y = 0; y < h; ++y) swizzle(pixels + row * y);
    if (!bottomUp) return;
    for (int y = 0; y < h / 2; ++y) std::swap_ranges(pixels + row * y, pixels + row * (y + 1), pixels + row * (h - 1 - y));
}

bool isOpaquePhoto(const std::string& path) {
    return ImageLoader::instance()->getImageType(path) == ImageLoader::kImageTypeJPEG;
}

void apply(const std::vector<ImageLookUp>& lookUps, unsigned char* rgba, int w, int h) {
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    constexpr size_t kPixelsAThread = 1 << 20;
    const size_t threads =
        std::max<size_t>(1, std::min<size_t>({pixels / kPixelsAThread, std::thread::hardware_concurrency(), 8}));
    auto run = [&](size_t from, size_t to) {
        for (const ImageLookUp& lookUp : lookUps)
            LookUpImageEffect::lookUpPixels(lookUp.type, lookUp.table.data(), lookUp.intensity, rgba + from * 4,
                                            to - from);
    };
    std::vector<std::thread> workers;
    const size_t share = pixels / threads;
    for (size_t t = 1; t < threads; ++t) {
        const size_t from = share * t, to = t + 1 == threads ? pixels : share * (t + 1);
        try {
            workers.emplace_back(run, from, to);
        } catch (const std::system_error&) {
            run(from, to);  // no thread to be had: this one does the share
        }
    }
    run(0, threads > 1 ? share : pixels);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace ImageLookUps
}  // namespace Core
}  // namespace Quorvane
