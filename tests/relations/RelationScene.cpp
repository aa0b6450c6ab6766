#include "RelationScene.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "MediaFixtures.h"
#include "Picture.h"
#include "TempFolder.h"
#include "effects/EffectTable.h"

namespace qvtest {
namespace relations {

int pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

namespace {

// The picture every picture layer shows: a gradient with soft edges and a
// translucent hole, so styles, mattes and blends meet translucent pixels.
constexpr int kPictureW = 28, kPictureH = 20;
// The precompositions' size; their content stays inside it.
constexpr int kPrecompW = 40, kPrecompH = 30;

Picture softPicture(bool other) {
    return Picture::of(kPictureW, kPictureH, [other](int x, int y) {
        const int edge = std::min(std::min(x + 1, kPictureW - x), std::min(y + 1, kPictureH - y));
        uint8_t alpha = static_cast<uint8_t>(std::min(255, edge * 85));
        if (x >= 10 && x < 18 && y >= 7 && y < 13) alpha = 90;
        const uint8_t r = static_cast<uint8_t>(other ? 250 - x * 6 : 40 + x * 7);
        const uint8_t g = static_cast<uint8_t>(other ? 30 + y * 9 : 220 - y * 8);
        return Rgba{r, g, static_cast<uint8_t>(other ? 60 : 170), alpha};
    });
}

// An opaque kWidth x kHeight H.264 clip of kFrames frames, made once.
const std::string& clipBytes() {
    static const std::string bytes = [] {
        TempFolder dir;
        const std::string file = dir.file("clip.mp4");
        if (!runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                                 ":r=25",
                        "-frames:v", std::to_string(kFrames), "-c:v", "libx264", "-pix_fmt", "yuv420p", file}))
            return std::string();
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

bool isVideo(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0; }

std::string num(double v) {
    std::ostringstream out;
    out.precision(10);
    out << v;
    return out.str();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

long typeBits(const Layer& l) {
    long bits = 0;
    switch (l.kind) {
        case Kind::kNull: bits = 1024; break;
        case Kind::kAdjustment: bits = 512; break;
        case Kind::kCamera: bits = 4; break;
        default: bits = 1; break;
    }
    if (l.threeD) bits |= 65536;
    if (l.collapsed) bits |= 131072;
    return bits;
}

std::string outlineJson(const Outline& o) {
    std::string lines;
    for (size_t i = 0; i < o.size(); ++i) {
        const Point& p = o[i];
        const Point& q = o[(i + 1) % o.size()];
        if (i) lines += ", ";
        lines += "[[" + num(p.x) + ", " + num(p.y) + "], [" + num(q.x) + ", " + num(q.y) + "]]";
    }
    return "{\"lines\": [" + lines + "]}";
}

std::string layerJson(const Layer& l) {
    std::string out = "{\"uuid\": " + quoted(l.id) + ", \"type\": " + std::to_string(typeBits(l));
    if (!l.source.empty()) out += ", \"source\": " + quoted(l.source);
    out += ", \"range\": [" + std::to_string(l.start) + ", " + std::to_string(l.start) + ", " +
           std::to_string(kFrames) + "]";
    const bool space = l.threeD || l.kind == Kind::kCamera;
    auto triple = [&](const double* v) {
        return "[" + num(v[0]) + ", " + num(v[1]) + (space ? ", " + num(v[2]) : std::string()) + "]";
    };
    out += ", \"transform\": {\"a\": " + triple(l.a) + ", \"p\": " + triple(l.p);
    if (l.scale != 1) out += ", \"s\": [" + num(l.scale) + ", " + num(l.scale) + (space ? ", 1" : "") + "]";
    if (l.turnY != 0) out += ", \"r\": [0, " + num(l.turnY) + ", 0]";
    if (l.opacity != 1) out += ", \"t\": " + num(l.opacity);
    out += "}";
    if (l.kind == Kind::kCamera && l.focal > 0) out += ", \"focal\": " + num(l.focal);
    if (!l.enabled) out += ", \"enabled\": false";
    if (l.blend) out += ", \"blend\": " + std::to_string(l.blend);
    if (l.matte) out += ", \"matte\": " + std::to_string(l.matte);
    if (!l.parent.empty()) out += ", \"parent\": " + quoted(l.parent);
    if (!l.effects.empty()) {
        out += ", \"effects\": [";
        for (size_t i = 0; i < l.effects.size(); ++i) out += (i ? ", " : "") + l.effects[i];
        out += "]";
    }
    if (!l.styles.empty()) {
        out += ", \"layerStyles\": [";
        bool first = true;
        for (const auto& style : l.styles) {
            out += (first ? "" : ", ") + std::string("{\"name\": ") + quoted(style.first) + ", \"data\": " + style.second +
                   "}";
            first = false;
        }
        out += "]";
    }
    if (!l.mask.empty()) {
        out += ", \"mask\": [[";
        for (size_t i = 0; i < l.mask.size(); ++i) out += (i ? ", " : "") + outlineJson(l.mask[i]);
        out += "]]";
    }
    return out + "}";
}

// Layers of a scene that a modifying feature may take.
std::vector<Layer*> layersWhere(Scene& s, const std::function<bool(const Layer&)>& ok) {
    std::vector<Layer*> out;
    for (Layer& l : s.main().layers)
        if (ok(l)) out.push_back(&l);
    return out;
}

Layer* someLayer(Scene& s, Rng& rng, const std::function<bool(const Layer&)>& ok) {
    std::vector<Layer*> all = layersWhere(s, ok);
    return all.empty() ? nullptr : all[pick(rng, 0, static_cast<int>(all.size()) - 1)];
}

bool isContent(const Layer& l) { return l.content(); }

std::string solidAsset(Scene& s, const std::string& colour, int w, int h) {
    for (const Asset& a : s.assets)
        if (a.type == 4 && a.name == colour && a.width == w && a.height == h) return a.key;
    Asset a;
    a.key = s.fresh("solid");
    a.name = colour;
    a.width = w;
    a.height = h;
    s.assets.push_back(a);
    return a.key;
}

void needPicture(Scene& s) {
    if (s.asset("picture")) return;
    Asset a;
    a.key = "picture";
    a.type = 1;
    a.name = "picture.png";
    a.width = kPictureW;
    a.height = kPictureH;
    s.assets.push_back(a);
}

const char* const kColours[] = {"#FF3020", "#20C040", "#3050FF", "#FFFFFF", "#E0E020", "#99FF00FF", "#80208080"};

Layer solidLayer(Scene& s, Rng& rng, int maxW, int maxH) {
    Layer l;
    l.id = s.fresh("solid");
    l.kind = Kind::kSolid;
    const int w = pick(rng, 10, std::min(30, maxW)), h = pick(rng, 8, std::min(24, maxH));
    l.source = solidAsset(s, kColours[pick(rng, 0, 6)], w, h);
    l.p[0] = pick(rng, 0, maxW - w);
    l.p[1] = pick(rng, 0, maxH - h);
    return l;
}

Layer pictureLayer(Scene& s, Rng& rng, int maxW, int maxH) {
    needPicture(s);
    Layer l;
    l.id = s.fresh("picture");
    l.kind = Kind::kPicture;
    l.source = "picture";
    l.p[0] = pick(rng, 0, maxW - kPictureW);
    l.p[1] = pick(rng, 0, maxH - kPictureH);
    return l;
}

// A composition of the precomposition size with a solid and the picture in
// it, and its asset; returns the asset key.
std::string precompAsset(Scene& s, Rng& rng) {
    Comp c;
    c.name = s.fresh("inner");
    c.width = kPrecompW;
    c.height = kPrecompH;
    c.layers.push_back(solidLayer(s, rng, kPrecompW, kPrecompH));
    c.layers.push_back(pictureLayer(s, rng, kPrecompW, kPrecompH));
    Asset a;
    a.key = c.name + "Comp";
    a.type = 3;
    a.name = c.name;
    a.width = kPrecompW;
    a.height = kPrecompH;
    s.comps.push_back(c);
    s.assets.push_back(a);
    return a.key;
}

Layer precompLayer(Scene& s, Rng& rng, const std::string& asset, bool collapsed) {
    Layer l;
    l.id = s.fresh("pre");
    l.kind = Kind::kPrecomp;
    l.source = asset;
    l.collapsed = collapsed;
    l.p[0] = pick(rng, 0, kWidth - kPrecompW);
    l.p[1] = pick(rng, 0, kHeight - kPrecompH);
    return l;
}

double defaultFocal(int width) { return width / 2.0 / 0.36002216; }

Layer defaultCamera(Scene& s) {
    Layer cam;
    cam.id = s.fresh("camera");
    cam.kind = Kind::kCamera;
    cam.focal = defaultFocal(kWidth);
    cam.p[0] = kWidth / 2.0;
    cam.p[1] = kHeight / 2.0;
    cam.p[2] = -cam.focal;
    return cam;
}

Outline rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Masks in a 40 x 30 box from its origin: outlines that cross, share edges
// or meet near one point.
std::vector<Outline> crossingMask(Rng& rng) {
    switch (pick(rng, 0, 4)) {
        case 0: {  // two rectangles overlapping
            const double x = pick(rng, 2, 12), y = pick(rng, 2, 8);
            return {rect(x, y, x + 18, y + 14), rect(x + pick(rng, 4, 12), y + pick(rng, 3, 9), x + 26, y + 20)};
        }
        case 1: {  // a five-pointed star drawn in one stroke
            Outline star;
            const double cx = 20, cy = 15, r = 14;
            for (int i = 0; i < 5; ++i) {
                const double t = -M_PI / 2 + i * 4 * M_PI / 5;
                star.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
            }
            return {star};
        }
        case 2: {  // a plus sign of two bars
            return {rect(4, 12, 36, 18), rect(17, 2, 23, 28)};
        }
        case 3: {  // three slivers sharing their end lines, crossing at small angles
            std::vector<Outline> slivers;
            const double w = pick(rng, 3, 6), d = pick(rng, 2, 12) / 10.0;
            for (int i = 0; i < 3; ++i)
                slivers.push_back({{2, 12 + i * d}, {38, 16 - i * d}, {38, 16 - i * d + w}, {2, 12 + i * d + w}});
            return slivers;
        }
        default: {  // three 6 px bands through one point at small angles
            std::vector<Outline> bands;
            const double cx = 20, cy = 15;
            for (int i = 0; i < 3; ++i) {
                const double t = (i - 1) * (pick(rng, 5, 100) / 10.0 * M_PI / 180);
                const double ux = std::cos(t), uy = std::sin(t), nx = -uy * 3, ny = ux * 3;
                bands.push_back({{cx - 18 * ux + nx, cy - 18 * uy + ny},
                                 {cx + 18 * ux + nx, cy + 18 * uy + ny},
                                 {cx + 18 * ux - nx, cy + 18 * uy - ny},
                                 {cx - 18 * ux - nx, cy - 18 * uy - ny}});
            }
            return bands;
        }
    }
}

// Three bands crossing near one point of the frame at small angles: a
// random direction, each band turned from it by up to 3 or 10 degrees.
std::vector<Outline> nearConcurrentBands(Rng& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double spread = (pick(rng, 0, 1) ? 3.0 : 10.0) * M_PI / 180;
    const double base = unit(rng) * M_PI;
    std::vector<Outline> bands;
    for (int i = 0; i < 3; ++i) {
        const double cx = kWidth / 2.0 + unit(rng) * 4 - 2, cy = kHeight / 2.0 + unit(rng) * 4 - 2;
        const double t = base + (unit(rng) * 2 - 1) * spread, half = 20 + unit(rng) * 10;
        const double w = 1 + unit(rng) * 3;
        const double ux = std::cos(t), uy = std::sin(t), nx = -uy * w, ny = ux * w;
        bands.push_back({{cx - half * ux + nx, cy - half * uy + ny},
                         {cx + half * ux + nx, cy + half * uy + ny},
                         {cx + half * ux - nx, cy + half * uy - ny},
                         {cx - half * ux - nx, cy - half * uy - ny}});
    }
    return bands;
}

// Masks of shapes under two pixels wide in a 40 x 30 box: a thin wedge, a
// bar at a fraction of a pixel, two slivers crossing at a small angle.
std::vector<Outline> thinMask(Rng& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (pick(rng, 0, 2)) {
        case 0: {
            const double y = 4 + unit(rng) * 20, rise = unit(rng) * 4, w = 0.5 + unit(rng) * 2;
            return {{{2, y}, {38, y + rise}, {38, y + rise + w}}};
        }
        case 1: {
            const double x = 4 + unit(rng) * 30, w = 0.2 + unit(rng) * 1.3;
            return {rect(x, 3, x + w, 27)};
        }
        default: {
            const double y = 10 + unit(rng) * 8, d = 0.5 + unit(rng) * 2;
            return {{{2, y}, {38, y + d}, {38, y + d + 1}, {2, y + 1}}, {{2, y + d}, {38, y}, {38, y + 1}, {2, y + d + 1}}};
        }
    }
}

std::vector<Outline> sharedEdgeMask(Rng& rng) {
    if (pick(rng, 0, 1)) {  // a quad cut along its diagonal
        const double x0 = pick(rng, 1, 8), y0 = pick(rng, 1, 6), x1 = pick(rng, 24, 38), y1 = pick(rng, 18, 28);
        return {{{x0, y0}, {x1, y0}, {x1, y1}}, {{x0, y0}, {x1, y1}, {x0, y1}}};
    }
    std::vector<Outline> pie;  // wedges of a pie
    const int n = pick(rng, 3, 6);
    for (int i = 0; i < n; ++i) {
        const double t0 = 2 * M_PI * i / n, t1 = 2 * M_PI * (i + 1) / n;
        pie.push_back({{20, 15}, {20 + 13 * std::cos(t0), 15 + 13 * std::sin(t0)},
                       {20 + 13 * std::cos(t1), 15 + 13 * std::sin(t1)}});
    }
    return pie;
}

std::string effectJson(const std::string& name, const std::string& data) {
    return "{\"name\": " + quoted(name) + ", \"data\": " + data + "}";
}

std::string colourRow(Rng& rng, double alpha) {
    const char* const rows[] = {"0.1, 0.1, 0.1", "1, 0.2, 0.2", "0.2, 0.4, 1", "1, 1, 0"};
    return std::string(rows[pick(rng, 0, 3)]) + ", " + num(alpha);
}

bool addStyle(Scene& s, Rng& rng, const std::string& name, const std::string& row) {
    Layer* l = someLayer(s, rng, [&](const Layer& x) { return x.content() && !x.styles.count(name); });
    if (!l) return false;
    l->styles[name] = row;
    return true;
}

bool addMask(Scene& s, Rng& rng, const std::vector<Outline>& mask) {
    Layer* l = someLayer(s, rng, [](const Layer& x) { return x.content() && x.mask.empty(); });
    if (!l) return false;
    l->mask = mask;
    return true;
}

}  // namespace

Comp* Scene::comp(const std::string& name) {
    for (Comp& c : comps)
        if (c.name == name) return &c;
    return nullptr;
}

Asset* Scene::asset(const std::string& key) {
    for (Asset& a : assets)
        if (a.key == key) return &a;
    return nullptr;
}

const Asset* Scene::asset(const std::string& key) const {
    for (const Asset& a : assets)
        if (a.key == key) return &a;
    return nullptr;
}

bool Scene::hasCamera() const {
    for (const Layer& l : main().layers)
        if (l.kind == Kind::kCamera) return true;
    return false;
}

bool Scene::hasAnimatedText() const {
    for (const Asset& a : assets)
        if (a.animated) return true;
    return false;
}

std::string Scene::json() const {
    // Templates below 2.0.0 read the animators of their text files.
    std::string out = std::string(R"({"type": 1, "version": ")") + (hasAnimatedText() ? "1.0.0" : "2.0.0") +
                      R"(", "main": "main", "fps": 25, "comps": [)";
    for (size_t i = 0; i < comps.size(); ++i) {
        const Comp& c = comps[i];
        out += std::string(i ? ",\n  " : "\n  ") + "{\"name\": " + quoted(c.name) + ", \"size\": [" +
               std::to_string(c.width) + ", " + std::to_string(c.height) + "], \"duration\": " +
               std::to_string(kFrames) + ", \"fps\": 25" + (i ? "" : ", \"bg\": \"#000000\"") + ", \"layers\": [";
        for (size_t j = 0; j < c.layers.size(); ++j) out += std::string(j ? ",\n    " : "\n    ") + layerJson(c.layers[j]);
        out += "]}";
    }
    out += "],\n \"assets\": [";
    for (size_t i = 0; i < assets.size(); ++i) {
        const Asset& a = assets[i];
        out += std::string(i ? ",\n  " : "\n  ") + "{\"key\": " + quoted(a.key) + ", \"type\": " + std::to_string(a.type);
        if (a.type == 6)
            out += ", \"text_anim\": " + quoted(a.textAnim);
        else
            out += ", \"name\": " + quoted(a.name) + ", \"size\": [" + std::to_string(a.width) + ", " +
                   std::to_string(a.height) + "]";
        if (a.placeholder) out += ", \"ui\": {\"type\": 1}, \"ui_key\": " + quoted(a.key);
        out += "}";
    }
    return out + "]}\n";
}

// The picture as a BMP of the v5 header: 32 bits with an alpha mask, top row first.
std::string v5Bmp(const Picture& p) {
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string info;
    le(info, 124, 4);
    le(info, static_cast<uint32_t>(p.width), 4);
    le(info, static_cast<uint32_t>(-p.height), 4);
    le(info, 1, 2);
    le(info, 32, 2);
    le(info, 3, 4);  // bit fields
    le(info, static_cast<uint32_t>(p.width * p.height * 4), 4);
    info.append(16, '\0');
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) le(info, mask, 4);
    info.resize(124, '\0');
    std::string pixels;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgba c = p.at(x, y);
            pixels += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]), static_cast<char>(c[3])};
        }
    std::string file = "BM";
    le(file, static_cast<uint32_t>(14 + info.size() + pixels.size()), 4);
    le(file, 0, 4);
    le(file, static_cast<uint32_t>(14 + info.size()), 4);
    return file + info + pixels;
}

std::map<std::string, std::string> Scene::files() const {
    std::map<std::string, std::string> out;
    for (const Asset& a : assets) {
        if (a.type == 1) out["assets/" + a.name] = isVideo(a.name) ? clipBytes() : softPicture(false).png();
        if (a.type == 6)
            out["datas/" + a.textAnim] =
                !a.textData.empty()
                    ? a.textData
                    : R"({"text_property": {"default": "Ag", "size": 22, "fill": "#FFD040", "align": 0, "box_text": 0}})";
    }
    if (replacement == "user/other.png") out[replacement] = softPicture(true).png();
    if (replacement == "user/same.png") out[replacement] = softPicture(false).png();
    if (replacement == "user/same.bmp") out[replacement] = v5Bmp(softPicture(false));
    return out;
}

Scene baseScene(Rng& rng) {
    Scene s;
    Comp main;
    main.name = "main";
    s.comps.push_back(main);
    s.main().layers.push_back(pick(rng, 0, 1) ? pictureLayer(s, rng, kWidth, kHeight)
                                              : solidLayer(s, rng, kWidth, kHeight));
    return s;
}

const std::vector<NeutralEffect>& neutralEffects() {
    static const std::vector<NeutralEffect> all = [] {
        std::vector<NeutralEffect> out;
        for (const auto& d : Quorvane::Core::EffectTable::declarations())
            for (const auto& n : d.names)
                if (n.neutral && n.sample) out.push_back({n.matchName, n.sample, n.neutral});
        return out;
    }();
    return all;
}

// A text layer of the asset `key`, whose data file (animated) is `data`.
void addTextLayer(Scene& s, Rng& r, const std::string& key, const std::string& data) {
    if (!s.asset(key)) {
        Asset a;
        a.key = key;
        a.type = 6;
        a.textAnim = key + ".json";
        a.textData = data;
        a.animated = true;
        s.assets.push_back(a);
    }
    Layer l;
    l.id = s.fresh(key);
    l.kind = Kind::kText;
    l.source = key;
    l.p[0] = pick(r, 0, 30);
    l.p[1] = pick(r, 14, 24);
    s.main().layers.push_back(l);
}

const std::vector<Feature>& features() {
    using S = Scene;
    static const std::vector<Feature> table = {
        {"solid", [](S& s, Rng& r) { s.main().layers.push_back(solidLayer(s, r, kWidth, kHeight)); return true; }},
        {"picture", [](S& s, Rng& r) { s.main().layers.push_back(pictureLayer(s, r, kWidth, kHeight)); return true; }},
        {"text",
         [](S& s, Rng& r) {
             if (!s.asset("text")) {
                 Asset a;
                 a.key = "text";
                 a.type = 6;
                 a.textAnim = "text.json";
                 s.assets.push_back(a);
             }
             Layer l;
             l.id = s.fresh("text");
             l.kind = Kind::kText;
             l.source = "text";
             l.p[0] = pick(r, 0, 40);
             l.p[1] = pick(r, 20, 40);
             s.main().layers.push_back(l);
             return true;
         }},
        {"animated text: tracking and line spacing under a moving selector",
         [](S& s, Rng& r) {
             addTextLayer(s, r, "spacing", R"({"text_property": {"default": "Ag\nAg", "size": 14,
                 "fill": "#40D0FF", "align": 0, "box_text": 0},
                 "animator": [{"selector": [{"type": 1, "start": {"value": [0, 20, 40, 60, 80, 100]}}],
                   "text_track": {"amount": {"value": [6]}, "track_type": {"value": [2]}},
                   "line_spacing": {"value": [[0, 6]]}}]})");
             return true;
         }},
        {"animated text: fill colour",
         [](S& s, Rng& r) {
             addTextLayer(s, r, "recoloured", R"({"text_property": {"default": "Ag", "size": 22, "fill": "#FFFFFF",
                 "align": 0, "box_text": 0},
                 "animator": [{"selector": [{"type": 1, "options": {"unit": 2}, "end": {"value": [1]}}],
                   "text_fill": {"color": {"value": ["#F00", "#0F0", "#00F", "#F00"]},
                                 "opacity": {"value": [100, 50]}}}]})");
             return true;
         }},
        {"precomposition",
         [](S& s, Rng& r) {
             const Layer l = precompLayer(s, r, precompAsset(s, r), false);  // adds a composition first
             s.main().layers.push_back(l);
             return true;
         }},
        {"collapsed precomposition",
         [](S& s, Rng& r) {
             const Layer l = precompLayer(s, r, precompAsset(s, r), true);  // adds a composition first
             s.main().layers.push_back(l);
             return true;
         }},
        {"one composition shown twice",
         [](S& s, Rng& r) {
             const std::string asset = precompAsset(s, r);
             const bool collapsed = pick(r, 0, 1);
             s.main().layers.push_back(precompLayer(s, r, asset, collapsed));
             Layer second = precompLayer(s, r, asset, collapsed);
             second.start = 1;
             s.main().layers.push_back(second);
             return true;
         }},
        {"adjustment layer",
         [](S& s, Rng& r) {
             // Colour effects only: they change each pixel by itself, so
             // the layers under them may move.
             std::vector<const NeutralEffect*> colour;
             for (const NeutralEffect& e : neutralEffects())
                 if (e.name.rfind("VE_Gau", 0) != 0 && e.name.find("Blur") == std::string::npos) colour.push_back(&e);
             const NeutralEffect* e = colour[pick(r, 0, static_cast<int>(colour.size()) - 1)];
             Layer l;
             l.id = s.fresh("adjust");
             l.kind = Kind::kAdjustment;
             l.effects.push_back(effectJson(e->name, e->sample));
             s.main().layers.push_back(l);
             return true;
         }},
        {"null parent",
         [](S& s, Rng& r) {
             Layer* child = someLayer(s, r, [](const Layer& x) { return x.content() && x.parent.empty(); });
             if (!child) return false;
             Layer n;
             n.id = s.fresh("null");
             n.kind = Kind::kNull;
             n.threeD = child->threeD;
             n.p[0] = pick(r, -6, 6);
             n.p[1] = pick(r, -6, 6);
             child->parent = n.id;
             s.main().layers.push_back(n);
             return true;
         }},
        {"camera",
         [](S& s, Rng& r) {
             if (s.hasCamera()) return false;
             Layer cam = defaultCamera(s);
             cam.p[0] += pick(r, -6, 6);
             cam.p[1] += pick(r, -4, 4);
             cam.p[2] += pick(r, -20, 20);
             s.main().layers.insert(s.main().layers.begin(), cam);
             Layer* l = someLayer(s, r, [](const Layer& x) { return x.content() && !x.threeD; });
             if (l) l->threeD = true;
             return true;
         }},
        {"3-D layer",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, [](const Layer& x) { return x.content() && !x.threeD; });
             if (!l) return false;
             l->threeD = true;
             return true;
         }},
        {"turned 3-D layer",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, [](const Layer& x) { return x.content() && !x.threeD; });
             if (!l) return false;
             l->threeD = true;
             l->p[2] = pick(r, -20, 40);
             l->turnY = pick(r, -30, 30);
             return true;
         }},
        {"mask",
         [](S& s, Rng& r) {
             const double x = pick(r, 0, 10), y = pick(r, 0, 8);
             return addMask(s, r, {rect(x, y, x + pick(r, 8, 24), y + pick(r, 6, 16))});
         }},
        {"crossing mask", [](S& s, Rng& r) { return addMask(s, r, crossingMask(r)); }},
        {"near-concurrent mask", [](S& s, Rng& r) { return addMask(s, r, nearConcurrentBands(r)); }},
        {"shared-edge mask", [](S& s, Rng& r) { return addMask(s, r, sharedEdgeMask(r)); }},
        {"thin mask", [](S& s, Rng& r) { return addMask(s, r, thinMask(r)); }},
        {"track matte",
         [](S& s, Rng& r) {
             std::vector<Layer>& layers = s.main().layers;
             std::vector<size_t> can;
             for (size_t i = 0; i < layers.size(); ++i)
                 if (layers[i].content() && !layers[i].matte) can.push_back(i);
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             Layer m = pick(r, 0, 1) ? solidLayer(s, r, kWidth, kHeight) : pictureLayer(s, r, kWidth, kHeight);
             m.enabled = pick(r, 0, 1);
             layers[i].matte = pick(r, 1, 4);
             layers.insert(layers.begin() + static_cast<long>(i) + 1, m);
             return true;
         }},
        {"blend mode",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             l->blend = pick(r, 1, 28);
             return true;
         }},
        {"drop shadow",
         [](S& s, Rng& r) {
             return addStyle(s, r, "dropShadow/enabled",
                             "[0, " + colourRow(r, 0.8) + ", " + std::to_string(pick(r, 0, 359)) + ", " +
                                 std::to_string(pick(r, 1, 5)) + ", " + std::to_string(pick(r, 0, 3)) + "]");
         }},
        {"stroke",
         [](S& s, Rng& r) {
             return addStyle(s, r, "frameFX/enabled",
                             "[0, " + colourRow(r, 1) + ", " + std::to_string(pick(r, 1, 3)) + ", " +
                                 std::to_string(pick(r, 1, 3)) + "]");
         }},
        {"colour overlay",
         [](S& s, Rng& r) { return addStyle(s, r, "solidFill/enabled", "[0, " + colourRow(r, 0.5) + "]"); }},
        {"a style blending with a mode of its own",
         [](S& s, Rng& r) { return addStyle(s, r, "frameFX/enabled", "[" + std::to_string(pick(r, 1, 28)) + ", " + colourRow(r, 0.9) + ", 2, " + std::to_string(pick(r, 1, 3)) + "]"); }},
        {"an opaque full-frame first layer under the others",
         [](S& s, Rng& r) {
             Layer l;
             l.id = s.fresh("ground");
             l.source = solidAsset(s, kColours[pick(r, 0, 4)], kWidth, kHeight);
             s.main().layers.insert(s.main().layers.begin(), l);
             return true;
         }},
        {"an opaque full-frame video first layer under the others",
         [](S& s, Rng&) {
             Asset a;
             a.key = s.fresh("clip");
             a.type = 1;
             a.name = a.key + ".mp4";
             a.width = kWidth;
             a.height = kHeight;
             s.assets.push_back(a);
             Layer l;
             l.id = s.fresh("footage");
             l.source = a.key;
             s.main().layers.insert(s.main().layers.begin(), l);
             return !clipBytes().empty();
         }},
        {"a static text with a drop shadow",
         [](S& s, Rng& r) {
             addTextLayer(s, r, "shadowed", R"({"text_property": {"default": "Ag", "size": 20, "fill": "#FFFFFF",
                 "align": 0, "box_text": 0}})");
             s.asset("shadowed")->animated = false;
             s.main().layers.back().styles["dropShadow/enabled"] =
                 "[0, " + colourRow(r, 0.75) + ", " + std::to_string(pick(r, 0, 359)) + ", 3, 2]";
             return true;
         }},
        {"effect",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             const NeutralEffect& e = neutralEffects()[pick(r, 0, static_cast<int>(neutralEffects().size()) - 1)];
             l->effects.push_back(effectJson(e.name, e.sample));
             return true;
         }},
        {"neutral effect",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             const NeutralEffect& e = neutralEffects()[pick(r, 0, static_cast<int>(neutralEffects().size()) - 1)];
             l->effects.push_back(effectJson(e.name, e.neutral));
             return true;
         }},
        {"fractional position",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             l->p[0] += pick(r, 1, 3) / 4.0;
             l->p[1] += pick(r, 0, 3) / 4.0;
             return true;
         }},
        {"magnified text",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, [](const Layer& x) { return x.kind == Kind::kText && x.scale == 1; });
             if (!l) return false;
             l->scale = pick(r, 2, 3);
             l->p[0] = pick(r, 0, 10);
             return true;
         }},
        {"magnified text under an effect",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, [](const Layer& x) { return x.kind == Kind::kText && x.effects.empty(); });
             if (!l) return false;
             l->scale = pick(r, 2, 3);
             const NeutralEffect& e = neutralEffects()[pick(r, 0, static_cast<int>(neutralEffects().size()) - 1)];
             l->effects.push_back(effectJson(e.name, e.sample));
             return true;
         }},
        {"opacity",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             l->opacity = pick(r, 3, 9) / 10.0;
             return true;
         }},
        {"time offset",
         [](S& s, Rng& r) {
             Layer* l = someLayer(s, r, isContent);
             if (!l) return false;
             l->start = pick(r, 1, kFrame);
             return true;
         }},
        {"placeholder",
         [](S& s, Rng&) {
             Asset* a = s.asset("picture");
             if (!a) return false;
             a->placeholder = true;
             return true;
         }},
        {"caller's replacement",
         [](S& s, Rng&) {
             Asset* a = s.asset("picture");
             if (!a) return false;
             a->placeholder = true;
             s.replacement = "user/other.png";
             return true;
         }},
    };
    return table;
}

namespace {

// A layer of the main composition that can move into a precomposition of
// the composition's size and draw the same: 2-D, no parent and no child.
// Its blend mode and matte go onto the precomposition layer, unless styles
// would see the difference.
// A collapsed precomposition is refused as a track matte (an ERROR, the
// matte is empty), so a matte layer goes into a collapsed one only with
// `asMatte`; the opacity of a collapsed precomposition applies to each of its
// layers, so `opacity` leaves those out.
int wrappable(const Scene& s, Rng& rng, bool asMatte, bool opacity) {
    std::vector<int> can;
    const std::vector<Layer>& layers = s.main().layers;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        if (!l.content() || l.threeD || !l.parent.empty()) continue;
        if (!l.styles.empty() && (l.blend || l.matte)) continue;
        // A style with a mode of its own blends with what is below the
        // layer, which a precomposition replaces with transparency.
        bool ownMode = false;
        for (const auto& style : l.styles) ownMode = ownMode || style.second.compare(0, 3, "[0,") != 0;
        if (ownMode) continue;
        if (!asMatte && i > 0 && layers[i - 1].matte) continue;
        if (opacity && l.collapsed) continue;
        bool parent = false;
        for (const Layer& o : layers) parent = parent || o.parent == l.id;
        if (!parent) can.push_back(static_cast<int>(i));
    }
    return can.empty() ? -1 : can[pick(rng, 0, static_cast<int>(can.size()) - 1)];
}

// Puts main layer i into a new composition of the main size, shown by a
// layer with the given collapse and opacity.
void wrap(Scene& s, int i, bool collapsed, double opacity) {
    Layer inner = s.main().layers[i];
    Comp c;
    c.name = s.fresh("wrap");
    Layer w;
    w.id = inner.id;  // the matte and the parent links stay on the same name
    w.kind = Kind::kPrecomp;
    w.source = c.name + "Comp";
    w.collapsed = collapsed;
    w.opacity = opacity;
    w.blend = inner.blend;
    w.matte = inner.matte;
    w.enabled = inner.enabled;
    inner.blend = inner.matte = 0;
    inner.enabled = true;
    c.layers.push_back(inner);
    Asset a;
    a.key = w.source;
    a.type = 3;
    a.name = c.name;
    a.width = kWidth;
    a.height = kHeight;
    s.comps.push_back(c);
    s.assets.push_back(a);
    s.main().layers[i] = w;
}

void wrapAll(Scene& s, bool collapsed) {
    Comp c;
    c.name = s.fresh("scene");
    c.layers = s.main().layers;
    Layer w;
    w.id = s.fresh("sceneLayer");
    w.kind = Kind::kPrecomp;
    w.source = c.name + "Comp";
    w.collapsed = collapsed;
    Asset a;
    a.key = w.source;
    a.type = 3;
    a.name = c.name;
    a.width = kWidth;
    a.height = kHeight;
    s.comps.push_back(c);
    s.assets.push_back(a);
    s.main().layers = {w};
}

const char* onOff(bool b) { return b ? "collapsed" : "not collapsed"; }

Verdict maskArea(const std::vector<Outline>& mask, const Rendered& frame);

}  // namespace

namespace {

Verdict maskArea(const std::vector<Outline>& mask, const Rendered& frame) {
    double drawn = 0;
    for (size_t i = 0; i < frame.rgba.size(); i += 4) drawn += frame.rgba[i] / 255.0;
    const double area = evenOddArea(mask), length = outlineLength(mask);
    Verdict v;
    v.ok = drawn >= area * 0.99 - 1 && drawn <= area + 0.75 * length + 2;
    v.max = std::abs(drawn - area);
    v.mean = v.max / std::max(area, 1.0);
    std::ostringstream what;
    what << "drawn area " << drawn << " px, even-odd area " << area << " px (outline length " << length << ")";
    v.what = what.str();
    return v;
}

}  // namespace

namespace {

// The picture placeholder filled with a file of the picture's own pixels.
std::function<bool(const Scene&, Rng&, Pair&)> filledWithOwnPixels(std::string file, std::string note) {
    return [file, note](const Scene& s, Rng&, Pair& p) {
        if (!s.asset("picture") || !s.replacement.empty()) return false;
        p.a = p.b = s;
        p.b.asset("picture")->placeholder = true;
        p.b.replacement = file;
        p.note = note;
        return true;
    };
}

}  // namespace

const std::vector<Relation>& relations() {
    using P = Pair;
    using S = Scene;
    static const std::vector<Relation> table = {
        {"identity precomposition",
         [](const S& s, Rng& r, P& p) {
             const int i = wrappable(s, r, true, false);
             if (i < 0) return false;
             p.a = p.b = s;
             wrap(p.b, i, false, 1);
             p.note = "layer " + s.main().layers[i].id + " in a precomposition";
             return true;
         }},
        {"identity collapsed precomposition",
         [](const S& s, Rng& r, P& p) {
             const int i = wrappable(s, r, false, false);
             if (i < 0) return false;
             p.a = p.b = s;
             wrap(p.b, i, true, 1);
             p.note = "layer " + s.main().layers[i].id + " in a collapsed precomposition";
             return true;
         }},
        {"scene in a precomposition",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             // A collapsed precomposition's layers use the camera of the
             // composition that shows it, not a camera of their own.
             const bool collapsed = pick(r, 0, 1) && !s.hasCamera();
             wrapAll(p.b, collapsed);
             p.note = std::string("the whole scene in a precomposition, ") + onOff(collapsed);
             return true;
         }},
        {"opacity split across a precomposition",
         [](const S& s, Rng& r, P& p) {
             const bool collapsed = pick(r, 0, 1);
             const int i = wrappable(s, r, !collapsed, true);
             if (i < 0) return false;
             const double outer = pick(r, 3, 8) / 10.0;
             p.a = p.b = s;
             p.a.main().layers[i].opacity *= outer;
             wrap(p.b, i, collapsed, outer);
             p.note = "opacity " + num(outer) + " of layer " + s.main().layers[i].id + " on its precomposition, " +
                      onOff(collapsed);
             return true;
         }},
        {"neutral effect",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             Layer* l = someLayer(p.b, r, [](const Layer& x) { return x.content() || x.kind == Kind::kAdjustment; });
             const NeutralEffect& e = neutralEffects()[pick(r, 0, static_cast<int>(neutralEffects().size()) - 1)];
             l->effects.push_back(effectJson(e.name, e.neutral));
             p.note = e.name + " " + e.neutral + " on layer " + l->id;
             return true;
         }},
        {"neutral style",
         [](const S& s, Rng& r, P& p) {
             const char* const names[] = {"frameFX/enabled", "dropShadow/enabled", "solidFill/enabled"};
             const int k = pick(r, 0, 2);
             const std::string rows[] = {"[0, 0, 0, 0, 0, 3, " + std::to_string(pick(r, 1, 3)) + "]",
                                         "[0, 0, 0, 0, 0, 90, 4, 2]", "[0, 1, 0, 0, 0]"};
             p.a = p.b = s;
             Layer* l = someLayer(p.b, r, [&](const Layer& x) { return x.content() && !x.styles.count(names[k]); });
             if (!l) return false;
             l->styles[names[k]] = rows[k];
             p.note = std::string("clear ") + names[k] + " on layer " + l->id;
             return true;
         }},
        {"neutral mask",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             Layer* l = someLayer(p.b, r, [](const Layer& x) { return x.content() && x.mask.empty(); });
             if (!l) return false;
             l->mask = {rect(-500, -500, 1500, 1500)};
             p.note = "a mask around everything on layer " + l->id;
             return true;
         }},
        {"neutral matte",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             std::vector<Layer>& layers = p.b.main().layers;
             std::vector<size_t> can;
             for (size_t i = 0; i < layers.size(); ++i)
                 if (layers[i].content() && !layers[i].matte) can.push_back(i);
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             Layer m;
             m.id = p.b.fresh("window");
             m.source = solidAsset(p.b, "#FFFFFF", kWidth, kHeight);
             m.enabled = false;
             layers[i].matte = 1;
             p.note = "an opaque full-frame alpha matte on layer " + layers[i].id;
             layers.insert(layers.begin() + static_cast<long>(i) + 1, m);
             return true;
         }},
        {"blend mode over nothing",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             size_t i = 0;
             std::vector<Layer>& la = p.a.main().layers;
             while (i < la.size() && (la[i].kind == Kind::kNull || la[i].kind == Kind::kCamera)) ++i;
             if (i == la.size() || !la[i].content() || la[i].start > kFrame) return false;
             Layer& b = p.b.main().layers[i];
             la[i].blend = 0;
             b.blend = pick(r, 1, 28);
             p.note = "blend " + std::to_string(b.blend) + " on the first layer " + b.id;
             auto shadow = b.styles.find("dropShadow/enabled");
             if (shadow != b.styles.end()) {
                 const int mode = pick(r, 0, 28);
                 la[i].styles[shadow->first] = "[0" + shadow->second.substr(shadow->second.find(','));
                 shadow->second = "[" + std::to_string(mode) + shadow->second.substr(shadow->second.find(','));
                 p.note += ", its shadow's blend " + std::to_string(mode);
             }
             return true;
         }},
        {"whole-pixel move of the scene",
         [](const S& s, Rng& r, P& p) {
             if (s.hasCamera()) return false;
             for (const Layer& l : s.main().layers)
                 if (l.turned()) return false;
             p.a = p.b = s;
             p.margin = 10;
             do {
                 p.dx = pick(r, -5, 5);
                 p.dy = pick(r, -5, 5);
             } while (!p.dx && !p.dy);
             for (Layer& l : p.b.main().layers)
                 if (l.parent.empty() && l.kind != Kind::kAdjustment) l.p[0] += p.dx, l.p[1] += p.dy;
             p.note = "moved by " + std::to_string(p.dx) + ", " + std::to_string(p.dy);
             return true;
         }},
        {"whole-pixel move of the camera and the 3-D layers",
         [](const S& s, Rng& r, P& p) {
             bool any = false;
             for (const Layer& l : s.main().layers) any = any || (l.threeD && l.content());
             if (!any) return false;
             // A 3-D layer under a 2-D parent stands where the parent's whole
             // transform puts it, which this move leaves in place.
             for (const Layer& l : s.main().layers)
                 if (l.threeD && !l.parent.empty())
                     for (const Layer& n : s.main().layers)
                         if (n.id == l.parent && !n.threeD && n.kind != Kind::kCamera) return false;
             p.a = s;
             if (!p.a.hasCamera()) p.a.main().layers.insert(p.a.main().layers.begin(), defaultCamera(p.a));
             p.b = p.a;
             const int d[3] = {pick(r, -8, 8), pick(r, -8, 8), pick(r, -10, 10)};
             for (Layer& l : p.b.main().layers)
                 if (l.parent.empty() && (l.threeD || l.kind == Kind::kCamera))
                     for (int k = 0; k < 3; ++k) l.p[k] += d[k];
             p.note = "camera and 3-D layers moved by " + std::to_string(d[0]) + ", " + std::to_string(d[1]) + ", " +
                      std::to_string(d[2]);
             return true;
         }},
        {"3-D at z = 0 equals 2-D",
         [](const S& s, Rng& r, P& p) {
             if (s.hasCamera()) return false;
             for (const Layer& l : s.main().layers)
                 if (l.turned()) return false;
             p.a = p.b = s;
             std::string made;
             for (Layer& l : p.b.main().layers)
                 if (l.content() && !l.threeD && l.kind != Kind::kPrecomp && l.parent.empty() && pick(r, 0, 1)) {
                     l.threeD = true;
                     made += " " + l.id;
                 }
             if (made.empty()) return false;
             p.note = "3-D at z = 0:" + made;
             return true;
         }},
        {"time shift",
         [](const S& s, Rng& r, P& p) {
             // A text's animators run on its composition's frame, not the layer's.
             if (s.hasAnimatedText()) return false;
             p.a = p.b = s;
             const int k = pick(r, 1, 3);
             for (Layer& l : p.b.main().layers) l.start += k;
             p.frameB = p.frameA + k;
             p.note = "every layer " + std::to_string(k) + " frames later";
             return true;
         }},
        {"null parent at identity",
         [](const S& s, Rng&, P& p) {
             p.a = p.b = s;
             std::vector<Layer> nulls;
             for (Layer& l : p.b.main().layers) {
                 if (!l.parent.empty() || l.kind == Kind::kNull || l.kind == Kind::kCamera) continue;
                 Layer n;
                 n.id = p.b.fresh("identity");
                 n.kind = Kind::kNull;
                 n.threeD = l.threeD;
                 l.parent = n.id;
                 nulls.push_back(n);
             }
             if (nulls.empty()) return false;
             for (const Layer& n : nulls) p.b.main().layers.push_back(n);
             p.note = "a null parent at identity under every layer";
             return true;
         }},
        {"placeholder filled with the template's own pixels",
         filledWithOwnPixels("user/same.png", "the picture placeholder filled with the picture")},
        {"placeholder filled with the template's own pixels as a v5 BMP",
         filledWithOwnPixels("user/same.bmp",
                             "the picture placeholder filled with the picture as a BMP of the v5 header with alpha")},
        {"one composition shown twice equals two copies",
         [](const S& s, Rng& r, P& p) {
             const Layer* shown = nullptr;
             for (const Layer& l : s.main().layers)
                 if (l.kind == Kind::kPrecomp) shown = &l;
             if (!shown) return false;
             p.a = p.b = s;
             const Asset* asset = s.asset(shown->source);
             Layer twice = precompLayer(p.b, r, shown->source, shown->collapsed);
             twice.start = pick(r, 0, kFrame);
             p.b.main().layers.push_back(twice);
             Comp copy = *p.a.comp(asset->name);
             copy.name = p.a.fresh("copy");
             Asset copyAsset = *asset;
             copyAsset.key = copy.name + "Comp";
             copyAsset.name = copy.name;
             p.a.comps.push_back(copy);
             p.a.assets.push_back(copyAsset);
             twice.source = copyAsset.key;
             p.a.main().layers.push_back(twice);
             p.note = std::string("composition ") + asset->name + " shown again, " + onOff(shown->collapsed);
             return true;
         }},
        {"mask area equals the even-odd area",
         [](const S& s, Rng& r, P& p) {
             std::vector<Outline> mask;
             for (const Layer& l : s.main().layers)
                 if (mask.empty() && !l.mask.empty()) mask = l.mask;
             if (mask.empty() || pick(r, 0, 1)) {
                 const int k = pick(r, 0, 3);
                 mask = k == 0   ? crossingMask(r)
                        : k == 1 ? sharedEdgeMask(r)
                        : k == 2 ? nearConcurrentBands(r)
                                 : thinMask(r);
             }
             Scene one;
             Comp main;
             main.name = "main";
             one.comps.push_back(main);
             Layer l;
             l.id = "white";
             l.source = solidAsset(one, "#FFFFFF", kWidth, kHeight);
             l.mask = mask;
             one.main().layers.push_back(l);
             p.a = one;
             p.alone = [mask](const Rendered& frame) { return maskArea(mask, frame); };
             p.note = "the mask alone on a white solid";
             return true;
         }},
    };
    return table;
}

double evenOddArea(const std::vector<Outline>& outlines) {
    // Exact along x; 512 rows a pixel along y; within the frame, as drawn.
    double top = 1e9, bottom = -1e9;
    for (const Outline& o : outlines)
        for (const Point& p : o) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    top = std::max(top, 0.0);
    bottom = std::min(bottom, static_cast<double>(kHeight));
    if (top > bottom) return 0;
    const int rows = static_cast<int>(std::ceil((bottom - top) * 512));
    double area = 0;
    std::vector<double> xs;
    for (int k = 0; k < rows; ++k) {
        const double y = top + (k + 0.5) / 512;
        xs.clear();
        for (const Outline& o : outlines)
            for (size_t i = 0; i < o.size(); ++i) {
                const Point& p = o[i];
                const Point& q = o[(i + 1) % o.size()];
                if ((p.y <= y) != (q.y <= y)) xs.push_back(p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y));
            }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            area += std::max(0.0, std::min(xs[i + 1], double(kWidth)) - std::max(xs[i], 0.0)) / 512;
    }
    return area;
}

double outlineLength(const std::vector<Outline>& outlines) {
    double length = 0;
    for (const Outline& o : outlines)
        for (size_t i = 0; i < o.size(); ++i)
            length += std::hypot(o[(i + 1) % o.size()].x - o[i].x, o[(i + 1) % o.size()].y - o[i].y);
    return length;
}

}  // namespace relations
}  // namespace qvtest
