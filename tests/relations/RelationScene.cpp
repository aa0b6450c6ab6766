/*
 * Turns a seed into a random scene, and the scene into a case: two versions that must draw alike
 * (or must differ), or one render judged on its own. caseOf picks a relation and a few features by
 * hashed keys, sceneOf applies the features one after another to a base layer, and pairOf lets the
 * relation build its versions from the result. Scene::json and Scene::files then write a scene out
 * as a template. Draws come from streams keyed by the seed and a name, so table order does not
 * matter but renaming a feature or relation changes its cases. The mask and blend relations carry
 * their own reference, exact even-odd coverage or the blend formulas, and return a Verdict.
 */
#include "RelationScene.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <sstream>

#include "MediaFixtures.h"
#include "Picture.h"
#include "TempFolder.h"
#include "EvenOddArea.h"
#include "effects/EffectTable.h"

namespace qvtest {
namespace relations {

// Both ends are included and lo must not exceed hi, so callers work out their ranges to hold at
// least one value. Each call advances the stream: adding, dropping or reordering a pick changes
// whatever the same stream draws after it.
int pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// The key depends on the seed and the name alone, never on a position in a table. featuresOf and
// relationOf rank by it, and streamOf starts a generator from it, so one seed gives unrelated
// values under different names.
uint64_t keyed(unsigned seed, const std::string& name) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the name, then the seed mixed in
    // The unsigned char keeps bytes above 127 from being sign-extended into the high bits. The
    // multiplication is meant to wrap at 64 bits.
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    h ^= seed + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    // These rounds spread a difference in the low bits over the whole word. Without them
    // neighbouring seeds such as 7 and 8 could give keys close together, and the rankings compare
    // keys by size, where the high bits decide.
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// Gives a name its own generator for a seed. Two features of one scene therefore do not shift each
// other's draws, and taking one out leaves the numbers of the other as they were.
Rng streamOf(unsigned seed, const std::string& name) {
    const uint64_t h = keyed(seed, name);
    // A seed_seq keeps 32 bits of each value it is given, so the key goes in as two halves; passed
    // whole, its upper half would be lost.
    std::seed_seq seq{static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32)};
    return Rng(seq);
}

namespace {

// The picture every picture layer shows: a gradient with soft edges and a
// translucent hole, so styles, mattes and blends meet translucent pixels.
constexpr int kPictureW = 28, kPictureH = 20;
// The precompositions' size; their content stays inside it.
constexpr int kPrecompW = 40, kPrecompH = 30;

// The flag changes the colours only; size and alpha stay the same. Swapping one picture for the
// other therefore tests the colour shown and not the shape.
Picture softPicture(bool other) {
    return Picture::of(kPictureW, kPictureH, [other](int x, int y) {
        // Counts from 1 at the outermost pixel, so the alpha steps in as 85, 170 and 255 over the
        // first three pixels from a side.
        const int edge = std::min(std::min(x + 1, kPictureW - x), std::min(y + 1, kPictureH - y));
        uint8_t alpha = static_cast<uint8_t>(std::min(255, edge * 85));
        // Set after the rim, so it replaces the opaque value there: an 8 x 6 block at alpha 90
        // inside the opaque part.
        if (x >= 10 && x < 18 && y >= 7 && y < 13) alpha = 90;
        // The factors fit the 28 x 20 size without a clamp: red ends at 40 + 27 * 7 = 229 or 250 -
        // 27 * 6 = 88. A larger picture would wrap in the cast to a byte.
        const uint8_t r = static_cast<uint8_t>(other ? 250 - x * 6 : 40 + x * 7);
        const uint8_t g = static_cast<uint8_t>(other ? 30 + y * 9 : 220 - y * 8);
        return Rgba{r, g, static_cast<uint8_t>(other ? 60 : 170), alpha};
    });
}

// The picture as a BMP of the v5 header: 32 bits with an alpha mask, top row first.
std::string v5Bmp(const Picture& p) {
    // Writes the low byte first, the order BMP uses, whatever the machine's own byte order is.
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string info;
    le(info, 124, 4);
    le(info, static_cast<uint32_t>(p.width), 4);
    // A negative height says that the first stored row is the top one, which is the order in which
    // the pixel loop below writes them.
    le(info, static_cast<uint32_t>(-p.height), 4);
    le(info, 1, 2);
    le(info, 32, 2);
    le(info, 3, 4);  // bit fields
    le(info, static_cast<uint32_t>(p.width * p.height * 4), 4);
    // Resolution and palette counts stay zero. They fill bytes 24 to 39, so that the colour masks
    // start at byte 40 where the header has them.
    info.append(16, '\0');
    for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) le(info, mask, 4);
    // Pads the header to the 124 bytes its first field states. The pixel offset written below
    // counts on this length.
    info.resize(124, '\0');
    std::string pixels;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgba c = p.at(x, y);
            // Blue, green, red, alpha is how a little-endian word with the masks above lies in the
            // file. At four bytes a pixel a row needs no padding.
            pixels += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0]), static_cast<char>(c[3])};
        }
    std::string file = "BM";
    // The 14 bytes are the file header itself. For the 28 x 20 picture the total is 14 + 124 +
    // 2240 = 2378, and the pixels start at byte 138.
    le(file, static_cast<uint32_t>(14 + info.size() + pixels.size()), 4);
    le(file, 0, 4);
    le(file, static_cast<uint32_t>(14 + info.size()), 4);
    return file + info + pixels;
}

// A picture with a clear rim two pixels wide whose colour is red or blue:
// what lies under zero alpha must not show.
Picture ringedPicture(bool blue) {
    // Both variants take their inside from the same soft picture, so the hidden colour of the rim
    // is the single thing that differs between them.
    const Picture soft = softPicture(false);
    return Picture::of(kPictureW, kPictureH, [&](int x, int y) {
        if (std::min(std::min(x, kPictureW - 1 - x), std::min(y, kPictureH - 1 - y)) < 2)
            return blue ? Rgba{0, 0, 255, 0} : Rgba{255, 0, 0, 0};
        // The soft rim and the hole are made opaque. That leaves a sharp step from clear to opaque
        // two pixels in, where a filter that mixes colour without regard to alpha would pull in
        // red or blue.
        Rgba c = soft.at(x, y);
        c[3] = 255;
        return c;
    });
}

// The other picture stretched to twice the width and 2.8 times the height,
// each pixel repeated: a square of other proportions than the picture.
constexpr int kWideW = kPictureW * 2, kWideH = kWideW;
Picture widePicture() {
    const Picture other = softPicture(true);
    // The integer division repeats each source row two or three times: rows 0 to 2 come from row
    // 0, row 3 from 3 * 20 / 56 = 1, and the last row, 55, from row 19, so the source is never
    // read past its end.
    return Picture::of(kWideW, kWideH, [&](int x, int y) { return other.at(x / 2, y * kPictureH / kWideH); });
}

// The name alone decides the content. A replacement file and a template file can therefore hold
// the same pixels under two names, as the wide picture does, and the relations on placeholders
// rest on that.
std::string pictureBytes(const std::string& name) {
    if (name == "ringed-red.png" || name == "ringed-blue.png") return ringedPicture(name == "ringed-blue.png").png();
    if (name == "wide.png" || name == "user/wide.png") return widePicture().png();
    if (name == "user/other.png") return softPicture(true).png();
    if (name == "user/same.bmp") return v5Bmp(softPicture(false));
    // Any other name gets the plain soft picture. That covers both the template's own picture.png
    // and user/same.png, which have to be equal byte for byte.
    return softPicture(false).png();
}

// An opaque kWidth x kHeight H.264 clip of kFrames frames, made once.
const std::string& clipBytes() {
    // The clip is encoded at the first call and kept for the life of the process. A failed ffmpeg
    // run leaves an empty string, which is kept as well: it is not tried again.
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

// The test is case-sensitive and wants at least one character before the suffix, so a bare ".mp4"
// does not count.
bool isVideo(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0; }

// Ten significant digits keep fractions such as a matte's luminance or a star's corners precise;
// std::to_string would cut them to six decimals.
std::string num(double v) {
    std::ostringstream out;
    out.precision(10);
    out << v;
    return out.str();
}

// Nothing is escaped, so the text must hold no quote, backslash or line break. Ids, keys, colours
// and file names built here keep to that.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The kind gives the base number and the two flags are added to it. A collapsed 3-D precomposition
// is 1 + 65536 + 131072 = 196609. Solids, pictures, text and precompositions all share 1; the type
// of their asset tells them apart.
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
        // The modulo joins the last point to the first, so an outline is closed without repeating
        // its first point: a rectangle of four points gives four lines.
        const Point& q = o[(i + 1) % o.size()];
        if (i) lines += ", ";
        lines += "[[" + num(p.x) + ", " + num(p.y) + "], [" + num(q.x) + ", " + num(q.y) + "]]";
    }
    return "{\"lines\": [" + lines + "]}";
}

// Optional fields are written only when they differ from the value tested here, such as scale 1 or
// opacity 1. The renderer's default for an absent field has to be that same value, or a layer
// would draw differently from what the scene says.
std::string layerJson(const Layer& l) {
    std::string out = "{\"uuid\": " + quoted(l.id) + ", \"type\": " + std::to_string(typeBits(l));
    if (!l.source.empty()) out += ", \"source\": " + quoted(l.source);
    out += ", \"range\": [" + std::to_string(l.start) + ", " + std::to_string(l.start) + ", " +
           std::to_string(kFrames) + "]";
    // A camera counts as standing in space even when its threeD flag is unset, because its z must
    // be written: without it the distance to the layers would be lost.
    const bool space = l.threeD || l.kind == Kind::kCamera;
    auto triple = [&](const double* v) {
        return "[" + num(v[0]) + ", " + num(v[1]) + (space ? ", " + num(v[2]) : std::string()) + "]";
    };
    out += ", \"transform\": {\"a\": " + triple(l.a) + ", \"p\": " + triple(l.p);
    if (l.scale != 1) out += ", \"s\": [" + num(l.scale) + ", " + num(l.scale) + (space ? ", 1" : "") + "]";
    // In space the turn is a triple whose x part is fixed at 0; a 2-D layer has the one angle. A
    // turnY on a 2-D layer is not written at all.
    if (space && (l.turnY != 0 || l.turnZ != 0)) out += ", \"r\": [0, " + num(l.turnY) + ", " + num(l.turnZ) + "]";
    if (!space && l.turnZ != 0) out += ", \"r\": " + num(l.turnZ);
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
    // All outlines go into a single inner list and so form one mask. The reference area counts
    // them together by the even-odd rule, where an overlap of two outlines is cut out.
    if (!l.mask.empty()) {
        out += ", \"mask\": [[";
        for (size_t i = 0; i < l.mask.size(); ++i) out += (i ? ", " : "") + outlineJson(l.mask[i]);
        out += "]]";
    }
    return out + "}";
}

// Layers of a scene that a modifying feature may take.
std::vector<Layer*> layersWhere(Scene& s, const std::function<bool(const Layer&)>& ok) {
    // The pointers lead into the main composition's own vector. They go stale as soon as a layer
    // is added or removed there, or a composition is added to the scene, so a feature has to
    // finish with them first.
    std::vector<Layer*> out;
    for (Layer& l : s.main().layers)
        if (ok(l)) out.push_back(&l);
    return out;
}

// Gives null when no layer fits, and draws nothing from the stream in that case. A caller that
// wants another layer type or state says so in the condition.
Layer* someLayer(Scene& s, Rng& rng, const std::function<bool(const Layer&)>& ok) {
    std::vector<Layer*> all = layersWhere(s, ok);
    return all.empty() ? nullptr : all[pick(rng, 0, static_cast<int>(all.size()) - 1)];
}

bool isContent(const Layer& l) { return l.content(); }

// Colour and size identify a solid, so equal ones share one asset and its key. Changing a solid's
// asset in place would change other layers too; relations ask here for a new one instead.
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

// The picture has one asset under a fixed key, shared by the layers that show it, inside
// precompositions as well. Marking it as a placeholder or giving it a replacement acts on all of
// them at once, and relations find it by this key.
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

// The first five are plain six-digit colours, and the opaque ground layer relies on that by
// picking from 0 to 4. The last two have two more digits. A new entry needs both this order and
// the ranges of the picks looked at.
const char* const kColours[] = {"#FF3020", "#20C040", "#3050FF", "#FFFFFF", "#E0E020", "#99FF00FF", "#80208080"};

// The solid lies wholly inside the given box: the position is drawn from what its size leaves
// over. In the 40 x 30 precomposition a solid 30 wide can start at 0 to 10. The box must be at
// least 10 x 8.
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

// The box must be at least as large as the picture, or the range of the position would be
// reversed. The 40 x 30 precomposition leaves 0 to 12 across and 0 to 10 down.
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
    // A layer reaches its composition in two steps: its source is this key, and the asset's name
    // is the composition's name. Both links must be kept when a composition is copied or renamed.
    a.key = c.name + "Comp";
    a.type = 3;
    a.name = c.name;
    a.width = kPrecompW;
    a.height = kPrecompH;
    // Growing the list may move every composition, the main one included. A reference to the main
    // layers taken before this call is stale after it, so callers make the precomposition first
    // and ask for the main layers afterwards.
    s.comps.push_back(c);
    s.assets.push_back(a);
    return a.key;
}

// The position keeps the whole precomposition box on the frame, so nothing of its content is cut
// at the frame's edge by placement alone.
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

// The focal length for which half the width divided by it is 0.36002216. A width of 72, for
// instance, gives about 99.99.
double defaultFocal(int width) { return width / 2.0 / 0.36002216; }

// The camera faces the middle of the frame from one focal length before z = 0. By the formula in
// placed, a point at z = 0 then has depth equal to the focal length and a factor of 1, so it lands
// where a 2-D layer would put it. The relations between 3-D and 2-D build on this.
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
            // The offsets guarantee an overlap of at least 6 x 5 pixels, and the largest values
            // end at 12 + 26 = 38 and 8 + 20 = 28, inside the box.
            const double x = pick(rng, 2, 12), y = pick(rng, 2, 8);
            return {rect(x, y, x + 18, y + 14), rect(x + pick(rng, 4, 12), y + pick(rng, 3, 9), x + 26, y + 20)};
        }
        case 1: {  // a five-pointed star drawn in one stroke
            Outline star;
            const double cx = 20, cy = 15, r = 14;
            for (int i = 0; i < 5; ++i) {
                // Steps of 144 degrees join every second corner of a pentagon, so the line crosses
                // itself. The pentagon in the middle lies inside twice and is empty by the
                // even-odd rule.
                const double t = -M_PI / 2 + i * 4 * M_PI / 5;
                star.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
            }
            return {star};
        }
        case 2: {  // a plus sign of two bars
            // The bars cross in a 6 x 6 square, 17 to 23 by 12 to 18, which the even-odd rule
            // leaves empty.
            return {rect(4, 12, 36, 18), rect(17, 2, 23, 28)};
        }
        case 3: {  // three slivers sharing their end lines, crossing at small angles
            std::vector<Outline> slivers;
            // The left ends step down by d from 12 while the right ends step up by d from 16. With
            // d = 1 the three slivers run from 12 to 16, 13 to 15 and 14 to 14, so they cross at
            // slight angles and their short sides lie on the same two vertical lines.
            const double w = pick(rng, 3, 6), d = pick(rng, 2, 12) / 10.0;
            for (int i = 0; i < 3; ++i)
                slivers.push_back({{2, 12 + i * d}, {38, 16 - i * d}, {38, 16 - i * d + w}, {2, 12 + i * d + w}});
            return slivers;
        }
        default: {  // three 6 px bands through one point at small angles
            std::vector<Outline> bands;
            const double cx = 20, cy = 15;
            for (int i = 0; i < 3; ++i) {
                // The angle, 0.5 to 10 degrees, is drawn anew for each band. The middle band
                // multiplies it by zero and stays level, but its draw still advances the stream.
                const double t = (i - 1) * (pick(rng, 5, 100) / 10.0 * M_PI / 180);
                // The unit vector runs along the band, and its normal is scaled to 3, half the
                // band's width.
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
    // Half a turn covers every direction, since a band turned by 180 degrees lies on the same
    // line.
    const double base = unit(rng) * M_PI;
    std::vector<Outline> bands;
    for (int i = 0; i < 3; ++i) {
        // Each band gets its own centre, up to 2 px from the frame's middle on either axis. The
        // crossings therefore fall close together without coinciding.
        const double cx = kWidth / 2.0 + unit(rng) * 4 - 2, cy = kHeight / 2.0 + unit(rng) * 4 - 2;
        const double t = base + (unit(rng) * 2 - 1) * spread, half = 20 + unit(rng) * 10;
        // This is half the width, since the normal is added on both sides: the bands are 2 to 8 px
        // wide.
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
            // The triangle opens from nothing at x = 2 to its full width at x = 38, so along it
            // the coverage of a pixel passes through small fractions.
            const double y = 4 + unit(rng) * 20, rise = unit(rng) * 4, w = 0.5 + unit(rng) * 2;
            return {{{2, y}, {38, y + rise}, {38, y + rise + w}}};
        }
        case 1: {
            const double x = 4 + unit(rng) * 30, w = 0.2 + unit(rng) * 1.3;
            return {rect(x, 3, x + w, 27)};
        }
        default: {
            // One sliver falls by d over its length and the other rises by d, so they cross
            // halfway at x = 20. Each is 1 px high, and where they overlap the mask is cut out.
            const double y = 10 + unit(rng) * 8, d = 0.5 + unit(rng) * 2;
            return {{{2, y}, {38, y + d}, {38, y + d + 1}, {2, y + 1}}, {{2, y + d}, {38, y}, {38, y + 1}, {2, y + d + 1}}};
        }
    }
}

// A frame: an outline with a hole, at a fraction of a pixel, and an island
// in the hole.
std::vector<Outline> holedMask(Rng& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double x = 4 + unit(rng) * 20, y = 3 + unit(rng) * 10, w = 24 + unit(rng) * 20, h = 18 + unit(rng) * 12;
    // The frame's thickness is under 7, so the hole stays open: it is at least 24 - 14 = 10 px
    // wide and 18 - 14 = 4 px high.
    const double t = 3 + unit(rng) * 4;
    std::vector<Outline> out = {rect(x, y, x + w, y + h), rect(x + t, y + t, x + w - t, y + h - t)};
    if (pick(rng, 0, 1)) out.push_back(rect(x + 2 * t, y + 2 * t, x + w - 2 * t, y + h - 2 * t));
    return out;
}

std::vector<Outline> sharedEdgeMask(Rng& rng) {
    if (pick(rng, 0, 1)) {  // a quad cut along its diagonal
        // Both triangles use the same two corners for the diagonal. The exact coverage has neither
        // gap nor overlap along it, so a light or dark seam in the render counts as a difference.
        const double x0 = pick(rng, 1, 8), y0 = pick(rng, 1, 6), x1 = pick(rng, 24, 38), y1 = pick(rng, 18, 28);
        return {{{x0, y0}, {x1, y0}, {x1, y1}}, {{x0, y0}, {x1, y1}, {x0, y1}}};
    }
    std::vector<Outline> pie;  // wedges of a pie
    const int n = pick(rng, 3, 6);
    for (int i = 0; i < n; ++i) {
        // The end of one wedge and the start of the next come from the same expression, so
        // neighbours share their corner. The last wedge closes on the first at a full turn against
        // 0, equal up to rounding.
        const double t0 = 2 * M_PI * i / n, t1 = 2 * M_PI * (i + 1) / n;
        pie.push_back({{20, 15}, {20 + 13 * std::cos(t0), 15 + 13 * std::sin(t0)},
                       {20 + 13 * std::cos(t1), 15 + 13 * std::sin(t1)}});
    }
    return pie;
}

// The data is put in as it stands and must already be valid JSON, as the rows of the effect table
// and the neutral rows are used here. steepestAdjustment searches for this exact spelling,
// including the space after the colon.
std::string effectJson(const std::string& name, const std::string& data) {
    return "{\"name\": " + quoted(name) + ", \"data\": " + data + "}";
}

// Gives four numbers, red, green, blue and opacity, without brackets, ready to stand after the
// blend mode in a style's row.
std::string colourRow(Rng& rng, double alpha) {
    const char* const rows[] = {"0.1, 0.1, 0.1", "1, 0.2, 0.2", "0.2, 0.4, 1", "1, 1, 0"};
    return std::string(rows[pick(rng, 0, 3)]) + ", " + num(alpha);
}

// A layer that already has the style is passed over, so an earlier feature's row is not
// overwritten. The row is built before this call, so its draws come ahead of the one that picks
// the layer.
bool addStyle(Scene& s, Rng& rng, const std::string& name, const std::string& row) {
    Layer* l = someLayer(s, rng, [&](const Layer& x) { return x.content() && !x.styles.count(name); });
    if (!l) return false;
    l->styles[name] = row;
    return true;
}

// An adjustment layer with a colour effect's sample row. Colour effects
// only: they change each pixel by itself, so the layers under them may move.
Layer colourAdjustment(Scene& s, Rng& rng) {
    // The list must not end up empty, since the pick below takes an index from 0 to its size less
    // one. The pointers stay good because neutralEffects keeps its list for the life of the
    // process.
    std::vector<const NeutralEffect*> colour;
    for (const NeutralEffect& e : neutralEffects())
        if (e.name.rfind("VE_Gau", 0) != 0 && e.name.find("Blur") == std::string::npos) colour.push_back(&e);
    const NeutralEffect* e = colour[pick(rng, 0, static_cast<int>(colour.size()) - 1)];
    Layer l;
    l.id = s.fresh("adjust");
    l.kind = Kind::kAdjustment;
    l.effects.push_back(effectJson(e->name, e->sample));
    return l;
}

// Passes over layers that have a mask, so a second mask feature in the same scene takes another
// layer or reports that it could not be applied. The mask is drawn by the caller before the layer
// is chosen.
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

// Null when the key is unknown. The pointer leads into the asset list and goes stale when an asset
// is added, so callers set what they need before they add more.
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

// Looks at the main composition only. A camera that wrapAll has moved into an inner composition no
// longer counts here.
bool Scene::hasCamera() const {
    for (const Layer& l : main().layers)
        if (l.kind == Kind::kCamera) return true;
    return false;
}

// Goes by the flag on the assets, not by what is shown at a frame. It decides the version written
// by json, and the relations that compare two different frames refuse a scene where it holds.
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
        // Only the first composition gets a background, so the main one has to stay first in the
        // list. An inner composition without one stays transparent where it has no layers.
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
        // A text asset points to its data file instead of having a name and a size; files puts
        // that file under datas.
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

// Gives the content of each file the template needs, keyed by its path. Solids and compositions
// need no file. The bytes come from the names in the assets, so renaming an asset's file can
// change its picture.
std::map<std::string, std::string> Scene::files() const {
    std::map<std::string, std::string> out;
    for (const Asset& a : assets) {
        if (a.type == 1) out["assets/" + a.name] = isVideo(a.name) ? clipBytes() : pictureBytes(a.name);
        // An asset without data of its own gets the plain static text, the case of the "text"
        // feature.
        if (a.type == 6)
            out["datas/" + a.textAnim] =
                !a.textData.empty()
                    ? a.textData
                    : R"({"text_property": {"default": "Ag", "size": 22, "fill": "#FFD040", "align": 0, "box_text": 0}})";
    }
    // The replacement stands under its own path and not under assets, because it belongs to the
    // caller and not to the template.
    if (!replacement.empty()) out[replacement] = pictureBytes(replacement);
    return out;
}

// Starts every drawn scene with one content layer, a picture or a solid. Features and relations
// that modify a layer therefore have something to take even when they come first.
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
        // Takes the entries that declare both a neutral and a sample row. An effect that gains
        // both joins the list by itself, which also moves the index that a given draw lands on, so
        // existing cases may then show another effect.
        for (const auto& d : Quorvane::Core::EffectTable::declarations())
            for (const auto& n : d.names)
                if (n.neutral && n.sample) out.push_back({n.matchName, n.sample, n.neutral});
        return out;
    }();
    return all;
}

// A text layer of the asset `key`, whose data file (animated) is `data`.
void addTextLayer(Scene& s, Rng& r, const std::string& key, const std::string& data) {
    // The asset is made once for a key; a later call with the same key adds a layer but ignores
    // the new data. It is marked as animated here, so a static text has to clear the flag
    // afterwards.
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
    // Each entry changes the scene with draws from its own stream and returns false when the scene
    // offers nothing to change, for instance no layer left without a mask. Later features see what
    // earlier ones added, so the order in which they are applied matters. The position in this
    // table does not, but the name does: it keys both the choice and the draws.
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
             // The composition is added before the main layers are asked for; the two calls of
             // precompLayer below add none, so the main layers stay where they are.
             const std::string asset = precompAsset(s, r);
             const bool collapsed = pick(r, 0, 1);
             s.main().layers.push_back(precompLayer(s, r, asset, collapsed));
             Layer second = precompLayer(s, r, asset, collapsed);
             // The second showing starts a frame later, so at one frame of the main composition
             // the two ask for different times of the same inner one. A result kept for one must
             // not simply serve the other.
             second.start = 1;
             s.main().layers.push_back(second);
             return true;
         }},
        {"adjustment layer",
         [](S& s, Rng& r) {
             s.main().layers.push_back(colourAdjustment(s, r));
             return true;
         }},
        {"null parent",
         [](S& s, Rng& r) {
             Layer* child = someLayer(s, r, [](const Layer& x) { return x.content() && x.parent.empty(); });
             if (!child) return false;
             Layer n;
             n.id = s.fresh("null");
             n.kind = Kind::kNull;
             // The parent takes the child's dimension, so a 3-D layer does not end up under a 2-D
             // parent here, nor the reverse.
             n.threeD = child->threeD;
             n.p[0] = pick(r, -6, 6);
             n.p[1] = pick(r, -6, 6);
             // The link is written before the null is added, because adding to the layers may move
             // the one that child points to.
             child->parent = n.id;
             s.main().layers.push_back(n);
             return true;
         }},
        {"camera",
         [](S& s, Rng& r) {
             // One camera at most: a second would leave open which of them the view goes by.
             if (s.hasCamera()) return false;
             Layer cam = defaultCamera(s);
             cam.p[0] += pick(r, -6, 6);
             cam.p[1] += pick(r, -4, 4);
             cam.p[2] += pick(r, -20, 20);
             s.main().layers.insert(s.main().layers.begin(), cam);
             // Chosen after the camera went in, since the insertion moves the layers. One layer is
             // made 3-D so that the camera has something to act on; when none is left in 2-D, the
             // camera alone is enough.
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
             // Indexes and not pointers, because the matte layer is inserted into the same vector
             // further down.
             std::vector<size_t> can;
             for (size_t i = 0; i < layers.size(); ++i)
                 if (layers[i].content() && !layers[i].matte) can.push_back(i);
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             Layer m = pick(r, 0, 1) ? solidLayer(s, r, kWidth, kHeight) : pictureLayer(s, r, kWidth, kHeight);
             // Both settings are wanted: a matte layer may be drawn in its own right as well, or
             // serve as a matte only.
             m.enabled = pick(r, 0, 1);
             // 1 is the alpha matte and 2 its inverse, 3 the luma matte and 4 its inverse. The
             // layer right after this one supplies the matte, so it goes in at the next index, and
             // nothing may later be put between the two.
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
             // The row holds the blend mode, the colour with its opacity, the angle the light
             // comes from, the distance in pixels, and last the softness, which the hard shadow
             // relation sets to 0.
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
             // Goes in at the front, where it is drawn first and lies under the others. With an
             // opaque ground no later layer meets an empty frame, which takes blends and mattes
             // down another path than a transparent one.
             Layer l;
             l.id = s.fresh("ground");
             l.source = solidAsset(s, kColours[pick(r, 0, 4)], kWidth, kHeight);
             s.main().layers.insert(s.main().layers.begin(), l);
             return true;
         }},
        {"an opaque full-frame video first layer under the others",
         [](S& s, Rng&) {
             // Each use gets a key and a file name of its own, though the bytes are the same clip.
             // The name must end in .mp4, since that is how files and the static-scene relation
             // know a video.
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
             // addTextLayer marks its asset as animated. Cleared, this text does not lower the
             // template's version, and scenes with it can still be used for the relations between
             // two frames.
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
             // A shift by quarters that is never whole across and may be zero down, so the layer
             // falls between pixels at least horizontally.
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
             // Only a text without effects is taken, so the sample row is the one effect that
             // works on the enlarged glyphs.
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
             // The start is at most kFrame, so the layer has begun when that frame is drawn and
             // the offset does not simply hide it.
             l->start = pick(r, 1, kFrame);
             return true;
         }},
        {"placeholder",
         [](S& s, Rng&) {
             // Works only when the base scene or an earlier feature brought in the picture. The
             // asset alone is marked; without a replacement the template's own picture has to
             // show.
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
        // Blend and matte would move to the outer layer while the styles stay inside, so the style
        // would no longer take part in them in the same order.
        if (!l.styles.empty() && (l.blend || l.matte)) continue;
        // A style with a mode of its own blends with what is below the
        // layer, which a precomposition replaces with transparency.
        bool ownMode = false;
        // Relies on rows written as "[mode, ...": a row starting with "[0," blends normally, while
        // "[5, ..." has a mode of its own and rules the layer out.
        for (const auto& style : l.styles) ownMode = ownMode || style.second.compare(0, 3, "[0,") != 0;
        if (ownMode) continue;
        // The layer before has a matte, so this one is that matte. Only callers that can wrap a
        // matte ask for these.
        if (!asMatte && i > 0 && layers[i - 1].matte) continue;
        if (opacity && l.collapsed) continue;
        bool parent = false;
        // A layer that others name as their parent is left out: its transform goes into the inner
        // composition, while the children would look to the outer layer of the same name.
        for (const Layer& o : layers) parent = parent || o.parent == l.id;
        if (!parent) can.push_back(static_cast<int>(i));
    }
    return can.empty() ? -1 : can[pick(rng, 0, static_cast<int>(can.size()) - 1)];
}

// Puts main layer i into a new composition of the main size, shown by a
// layer with the given collapse and opacity.
void wrap(Scene& s, int i, bool collapsed, double opacity) {
    // A copy, because the original's place is overwritten at the end and the list of compositions
    // grows before that.
    Layer inner = s.main().layers[i];
    Comp c;
    c.name = s.fresh("wrap");
    Layer w;
    w.id = inner.id;  // the matte and the parent links stay on the same name
    w.kind = Kind::kPrecomp;
    w.source = c.name + "Comp";
    w.collapsed = collapsed;
    w.opacity = opacity;
    // Blend, matte and visibility deal with the layers around, so they belong on the outer layer.
    // Position, effects, styles, mask, start and the layer's own opacity stay inside.
    w.blend = inner.blend;
    w.matte = inner.matte;
    w.enabled = inner.enabled;
    // Left inside, the blend would apply a second time against transparency, and the matte would
    // look for a following layer that the inner composition does not have.
    inner.blend = inner.matte = 0;
    // A layer that is switched off, such as a matte, would otherwise leave the precomposition
    // empty. The switch now sits on the outer layer.
    inner.enabled = true;
    c.layers.push_back(inner);
    Asset a;
    a.key = w.source;
    a.type = 3;
    a.name = c.name;
    a.width = kWidth;
    a.height = kHeight;
    // The list may move here, so the main composition is asked for anew below.
    s.comps.push_back(c);
    s.assets.push_back(a);
    s.main().layers[i] = w;
}

// Moves the whole stack at once, so blends, mattes, parents and a camera keep their neighbours.
// What changes is that the stack is drawn over transparency first and then laid on the main
// background as one picture.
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
// How far a pixel near an edge may stand from its exact coverage.
constexpr int kRimLevels = 160;

}  // namespace

namespace {

// Coverage per pixel, and the total within a tenth of a pixel per pixel of outline.
Verdict maskArea(const std::vector<Outline>& mask, const Rendered& frame) {
    // Two checks that complement each other: the pixel check is lenient at the edges, while the
    // sum finds a bias that is small in each edge pixel but goes the same way along the outline.
    Verdict v = coverageAgainst(mask, frame, kRimLevels);
    double drawn = 0;
    // The mask is drawn on a white solid over black, so one channel divided by 255 is the pixel's
    // coverage; the red one is read.
    for (size_t i = 0; i < frame.rgba.size(); i += 4) drawn += frame.rgba[i] / 255.0;
    const double area = evenOddArea(mask), length = outlineLength(mask);
    // A 30 x 20 rectangle has an area of 600 and an outline of 100, so the drawn total may be off
    // by 0.1 * 100 + 1 = 11 px.
    const bool areaOk = std::abs(drawn - area) <= 0.1 * length + 1;
    std::ostringstream what;
    what << "; drawn area " << drawn << " px, even-odd area " << area << " px (outline length " << length << ")";
    v.what += what.str();
    v.ok = v.ok && areaOk;
    return v;
}

}  // namespace


namespace {

// For relations that build their own small scene and do not use the drawn one.
Scene blankScene() {
    Scene s;
    Comp main;
    main.name = "main";
    s.comps.push_back(main);
    return s;
}

// The blend modes' results per channel (0 to 1), as the blend modes' table
// gives them, and the non-separable ones by hue, saturation and luminosity.
double colourBurn(double b, double s) { return s <= 0 ? 0 : std::max(1 - (1 - b) / s, 0.0); }
// The test for full light comes before the division, which would otherwise be by zero. It also
// settles black under white as 1.
double colourDodge(double b, double s) { return s >= 1 ? 1 : std::min(b / (1 - s), 1.0); }
// The lower half of s burns and the upper half dodges, each stretched to the full range. Over b =
// 0.5, s = 0.25 burns with 0.5 and gives 0, and s = 0.75 dodges with 0.5 and gives 1.
double vividLight(double b, double s) { return s < 0.5 ? colourBurn(b, 2 * s) : colourDodge(b, 2 * (s - 0.5)); }
double reflect(double b, double s) { return s >= 1 ? 1 : std::min(b * b / (1 - s), 1.0); }
// The colour below chooses the branch: over b = 0.25, s = 0.6 gives 2 * 0.25 * 0.6 = 0.3. Mode 13
// calls it with the arguments swapped, so that the layer's own colour chooses.
double overlay(double b, double s) { return b < 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }

// One channel at a time, b being what lies below and s the layer's colour, both 0 to 1 and without
// opacity, which the caller mixes in afterwards. Two pairs of modes share a formula, 5 with 16 and
// 6 with 17. A number not listed gives s, the layer drawn normally.
double separable(int mode, double b, double s) {
    switch (mode) {
        case 1: return std::max(b, s);
        case 2: return std::min(b, s);
        case 3: return b * s;
        case 4: return (b + s) / 2;
        case 5: case 16: return std::min(b + s, 1.0);
        case 6: case 17: return std::max(b + s - 1, 0.0);
        case 7: return std::abs(b - s);
        case 8: return 1 - std::abs(1 - b - s);
        case 9: return b + s - 2 * b * s;
        case 10: return 1 - (1 - b) * (1 - s);
        case 11: return overlay(b, s);
        // At s = 0.5 both branches give b, so the formula has no jump there.
        case 12: return s < 0.5 ? 2 * b * s + b * b * (1 - 2 * s) : std::sqrt(b) * (2 * s - 1) + 2 * b * (1 - s);
        case 13: return overlay(s, b);
        case 14: return colourDodge(b, s);
        case 15: return colourBurn(b, s);
        case 18: return s < 0.5 ? std::max(b + 2 * s - 1, 0.0) : std::min(b + 2 * (s - 0.5), 1.0);
        case 19: return vividLight(b, s);
        case 20: return s < 0.5 ? std::min(b, 2 * s) : std::max(b, 2 * (s - 0.5));
        // Gives 0 or 1 and nothing between, so a single level either way can flip the result. The
        // relation allows for that by trying neighbouring levels.
        case 21: return vividLight(b, s) < 0.5 ? 0 : 1;
        case 22: return reflect(b, s);
        case 23: return reflect(s, b);
        case 24: return std::min(b, s) - std::max(b, s) + 1;
        default: return s;
    }
}

using Rgb = std::array<double, 3>;

// Hue, saturation and lightness, each 0 to 1.
Rgb toHsl(const Rgb& c) {
    const double lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]}), delta = hi - lo;
    const double l = (hi + lo) / 2;
    // A grey has no hue, and delta would divide by zero below. It is given hue 0 and saturation 0,
    // which blended tests for.
    if (delta == 0) return {0, 0, l};
    const double s = l < 0.5 ? delta / (hi + lo) : delta / (2 - hi - lo);
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = ((hi - c[k]) / 6 + delta / 2) / delta;
    // The hue counts from the channel that is largest: red from 0, green from a third, blue from
    // two thirds. Pure green has d = (2/3, 1/2, 2/3), so h = 1/3. The equality test is exact
    // because hi is a copy of one of the channels.
    double h = c[0] == hi ? d[2] - d[1] : c[1] == hi ? 1.0 / 3 + d[0] - d[2] : 2.0 / 3 + d[1] - d[0];
    // A red with more blue than green comes out below zero: (1, 0, 0.5) gives -1/12, which becomes
    // 11/12.
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    return {h, s, l};
}

// One channel of the colour for a hue shifted by a third of a turn. It climbs from f1 to f2 over
// the first sixth, stays at f2 up to a half, falls back until two thirds and then stays at f1.
double hueChannel(double f1, double f2, double h) {
    if (h < 0) h += 1;
    else if (h > 1) h -= 1;
    if (6 * h < 1) return f1 + (f2 - f1) * 6 * h;
    if (2 * h < 1) return f2;
    if (3 * h < 2) return f1 + (f2 - f1) * (2.0 / 3 - h) * 6;
    return f1;
}

Rgb fromHsl(const Rgb& hsl) {
    const double h = hsl[0], s = hsl[1], l = hsl[2];
    if (s == 0) return {l, l, l};
    // f2 is the largest channel and f1 the smallest, with the lightness halfway between them. For
    // h = 1/3, s = 1, l = 0.5 they are 1 and 0, which gives pure green back.
    const double f2 = l < 0.5 ? l * (1 + s) : (l + s) - s * l, f1 = 2 * l - f2;
    return {hueChannel(f1, f2, h + 1.0 / 3), hueChannel(f1, f2, h), hueChannel(f1, f2, h - 1.0 / 3)};
}

double sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Modes 25 to 28 work on the whole colour: 25 takes the hue from the layer, 26 the saturation, 27
// both, 28 the lightness, and the rest comes from below. Other modes go channel by channel.
Rgb blended(int mode, const Rgb& b, const Rgb& s) {
    const Rgb base = toHsl(b), blend = toHsl(s);
    switch (mode) {
        // The signs turn the saturation to zero when the layer is grey or black: such a colour has
        // no hue to give, so the result is a grey of the lightness below and not a red from hue 0.
        case 25: return fromHsl({blend[0], base[1] * sign(blend[1]) * sign(blend[2]), base[2]});
        case 26: return base[1] == 0 ? b : fromHsl({base[0], blend[1], base[2]});  // a grey base has no hue
        case 27: return fromHsl({blend[0], blend[1], base[2]});
        case 28: return fromHsl({base[0], base[1], blend[2]});
        default: return {separable(mode, b[0], s[0]), separable(mode, b[1], s[1]), separable(mode, b[2], s[2])};
    }
}

std::string hexColour(const std::array<int, 3>& c) {
    // Seven characters and the terminator fit exactly, as long as each channel is 0 to 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
    return text;
}

// The levels of the bottom colour, the top colour and the top's opacity
// that blend modes are drawn with: away from the formulas' turning points
// by at least a level (those are taken up by the tolerance otherwise).
std::array<int, 3> someColour(Rng& r) {
    const int levels[] = {0, 30, 77, 100, 150, 180, 204, 230, 255};
    return {levels[pick(r, 0, 8)], levels[pick(r, 0, 8)], levels[pick(r, 0, 8)]};
}

// A layer seen whole through a chain of transforms: the corners of a w x h
// solid through its own transform, its parent's and the camera's.
struct Placement {
    double p[3], a[3], s, turnY, turnZ;
};
Point placed(const std::vector<Placement>& chain, double x, double y, const Layer* camera) {
    double v[3] = {x, y, 0};
    // Within one step the anchor is taken off first, then scale, the turn about y, the turn about
    // z, and the position last. The order must match the renderer's, since the expected corners
    // come from here.
    for (const Placement& t : chain) {  // the layer first, then its parents
        double u[3] = {(v[0] - t.a[0]) * t.s, (v[1] - t.a[1]) * t.s, v[2] - t.a[2]};  // z is not scaled
        const double cy = std::cos(t.turnY * M_PI / 180), sy = std::sin(t.turnY * M_PI / 180);
        // Both new values are worked out from the old ones before either is stored; writing u[0]
        // straight away would spoil the second.
        const double xz[2] = {u[0] * cy + u[2] * sy, -u[0] * sy + u[2] * cy};
        u[0] = xz[0], u[2] = xz[1];
        const double cz = std::cos(t.turnZ * M_PI / 180), sz = std::sin(t.turnZ * M_PI / 180);
        const double xy[2] = {u[0] * cz - u[1] * sz, u[0] * sz + u[1] * cz};
        u[0] = xy[0], u[1] = xy[1];
        for (int k = 0; k < 3; ++k) v[k] = u[k] + t.p[k];
    }
    if (!camera) return {v[0], v[1]};
    // The camera looks along z without a turn of its own, so depth is a plain difference. It must
    // be positive, which the ranges of position and turn at the callers have to ensure.
    const double depth = v[2] - camera->p[2];
    // The camera's own x and y land in the middle of the frame. A point 10 px beside it at twice
    // the focal length is drawn 5 px from the middle.
    return {kWidth / 2.0 + (v[0] - camera->p[0]) * camera->focal / depth,
            kHeight / 2.0 + (v[1] - camera->p[1]) * camera->focal / depth};
}

Placement placementOf(const Layer& l) {
    Placement t{};
    for (int k = 0; k < 3; ++k) t.p[k] = l.p[k], t.a[k] = l.a[k];
    t.s = l.scale;
    t.turnY = l.turnY;
    t.turnZ = l.turnZ;
    return t;
}

}  // namespace

namespace {
// The picture placeholder filled with a file of the picture's own pixels.
std::function<bool(const Scene&, Rng&, Pair&)> filledWithOwnPixels(std::string file, std::string note) {
    // File and note are captured by value because the returned function is kept in the relations
    // table long after the arguments are gone.
    return [file, note](const Scene& s, Rng&, Pair& p) {
        // A scene that already has a replacement shows another picture on both sides, so filling
        // the placeholder here would change what is seen.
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
    // Each entry fills a pair from the drawn scene and returns false when the scene does not suit
    // it. It may leave the pair half filled then; caseOf starts each try with a new one. Mostly a
    // and b must draw alike; with differ set they must not, and with alone set there is one render
    // and a function that judges it. The name keys both the choice and the draws.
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
             // With a camera in the scene the wrapped version is never collapsed, so the camera
             // moves inside together with the 3-D layers it shows.
             wrapAll(p.b, collapsed);
             p.note = std::string("the whole scene in a precomposition, ") + onOff(collapsed);
             return true;
         }},
        {"opacity split across a precomposition",
         [](const S& s, Rng& r, P& p) {
             // Drawn first because it decides which layers qualify: a matte layer may go into an
             // ordinary precomposition but not into a collapsed one.
             const bool collapsed = pick(r, 0, 1);
             const int i = wrappable(s, r, !collapsed, true);
             if (i < 0) return false;
             const double outer = pick(r, 3, 8) / 10.0;
             p.a = p.b = s;
             // One side has the product on the layer itself, the other splits it. A layer at 0.8
             // with outer 0.5 is drawn at 0.4 on one side, and at 0.8 inside a precomposition at
             // 0.5 on the other.
             p.a.main().layers[i].opacity *= outer;
             wrap(p.b, i, collapsed, outer);
             p.note = "opacity " + num(outer) + " of layer " + s.main().layers[i].id + " on its precomposition, " +
                      onOff(collapsed);
             return true;
         }},
        {"neutral effect",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             // The result is used without a test for null. That holds because baseScene puts a
             // content layer into every drawn scene.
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
             // The fifth number is the colour's opacity, and it is 0 in all three rows. The
             // distances and widths after it are real ones, so the style's work is done but must
             // leave no trace.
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
             // The edges lie hundreds of pixels outside the layer, so neither the cut nor its soft
             // rim reaches the picture.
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
             // Switched off, the white solid acts as a matte only; drawn in its own right it would
             // cover the frame.
             m.enabled = false;
             layers[i].matte = 1;
             p.note = "an opaque full-frame alpha matte on layer " + layers[i].id;
             layers.insert(layers.begin() + static_cast<long>(i) + 1, m);
             return true;
         }},
        {"masked adjustment layer equals the adjustment cut by a matte of its mask",
         [](const S& s, Rng& r, P& p) {
             // Works on a copy, because an adjustment layer may have to be added first and must
             // then be on both sides.
             Scene scene = s;
             std::vector<Layer>& layers = scene.main().layers;
             std::vector<size_t> can;
             for (size_t i = 0; i < layers.size(); ++i)
                 if (layers[i].kind == Kind::kAdjustment && layers[i].mask.empty() && !layers[i].matte)
                     can.push_back(i);
             if (can.empty()) {
                 layers.push_back(colourAdjustment(scene, r));
                 can.push_back(layers.size() - 1);
             }
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             // Outlines on whole pixels (the stencil that limits an
             // adjustment has no soft edge): a rectangle, a single pixel, or
             // two rectangles that overlap (their overlap cut).
             const int k = pick(r, 0, 2);
             std::vector<Outline> mask;
             for (int n = 0; n < (k == 2 ? 2 : 1); ++n) {
                 // Starting two short of the far side leaves room for an end at least one pixel
                 // further on, so no rectangle is empty.
                 const int x0 = pick(r, 0, kWidth - 2), y0 = pick(r, 0, kHeight - 2);
                 const int x1 = k == 1 ? x0 + 1 : pick(r, x0 + 1, kWidth);
                 const int y1 = k == 1 ? y0 + 1 : pick(r, y0 + 1, kHeight);
                 mask.push_back(rect(x0, y0, x1, y1));
             }
             p.a = p.b = scene;
             p.a.main().layers[i].mask = mask;
             Layer m;
             m.id = p.b.fresh("window");
             m.source = solidAsset(p.b, "#FFFFFF", kWidth, kHeight);
             m.enabled = false;
             // The same outlines on both sides: once cutting the adjustment directly, once cutting
             // a white solid whose alpha then limits it.
             m.mask = mask;
             p.b.main().layers[i].matte = 1;
             p.b.main().layers.insert(p.b.main().layers.begin() + static_cast<long>(i) + 1, m);
             p.note = "a mask on adjustment layer " + layers[i].id + " against a white solid with that mask as its matte";
             return true;
         }},
        {"blend mode over nothing",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             // Nulls and cameras draw nothing, so the first layer after them is the one that meets
             // an empty composition.
             size_t i = 0;
             std::vector<Layer>& la = p.a.main().layers;
             while (i < la.size() && (la[i].kind == Kind::kNull || la[i].kind == Kind::kCamera)) ++i;
             // A layer that has not begun by kFrame would leave the next one as the first to be
             // drawn.
             if (i == la.size() || !la[i].content() || la[i].start > kFrame) return false;
             Layer& b = p.b.main().layers[i];
             // Side a is set to normal even if the scene had drawn a mode for this layer, since
             // the claim is that the mode makes no difference over nothing.
             la[i].blend = 0;
             b.blend = pick(r, 1, 28);
             p.note = "blend " + std::to_string(b.blend) + " on the first layer " + b.id;
             auto shadow = b.styles.find("dropShadow/enabled");
             if (shadow != b.styles.end()) {
                 const int mode = pick(r, 0, 28);
                 // Only the mode in front of the first comma is exchanged: "[5, 0.1, ..." becomes
                 // "[0, 0.1, ...". The shadow falls on the same empty ground as its layer, so its
                 // mode must not matter either.
                 la[i].styles[shadow->first] = "[0" + shadow->second.substr(shadow->second.find(','));
                 shadow->second = "[" + std::to_string(mode) + shadow->second.substr(shadow->second.find(','));
                 p.note += ", its shadow's blend " + std::to_string(mode);
             }
             return true;
         }},
        {"whole-pixel move of the scene",
         [](const S& s, Rng& r, P& p) {
             // With a camera, or a layer turned in space, the view depends on where a layer
             // stands, so a shift would change its shape and not just its place.
             if (s.hasCamera()) return false;
             for (const Layer& l : s.main().layers)
                 if (l.turned()) return false;
             p.a = p.b = s;
             // What lies past the frame's edge reaches it through blurs and
             // shadows: the edges are left out only where a scene has them.
             for (const Layer& l : s.main().layers)
                 if (!l.effects.empty() || !l.styles.empty()) p.margin = 10;
             // Repeats until at least one direction moves; a move by nothing would compare a scene
             // with itself.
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
             // Without a camera of its own the scene gets the default one, written out on both
             // sides, so that there is something to move along with the layers.
             p.a = s;
             if (!p.a.hasCamera()) p.a.main().layers.insert(p.a.main().layers.begin(), defaultCamera(p.a));
             p.b = p.a;
             // The parts of a braced list are worked out from left to right, so the stream gives
             // x, y and z in that order.
             const int d[3] = {pick(r, -8, 8), pick(r, -8, 8), pick(r, -10, 10)};
             // Children are left alone because their parent carries them; moved as well, they
             // would shift twice. 2-D layers stay put, since the camera does not see them.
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
             // The coin is tossed only for layers that pass the tests before it. At z = 0, seen by
             // a camera one focal length away, the factor is 1 and the layer has to keep its size
             // and place.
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
             // Moving the main layers is enough, because the inner compositions follow the layers
             // that show them. Frame frameA + k on side b then stands for frame frameA on side a.
             for (Layer& l : p.b.main().layers) l.start += k;
             p.frameB = p.frameA + k;
             p.note = "every layer " + std::to_string(k) + " frames later";
             return true;
         }},
        {"null parent at identity",
         [](const S& s, Rng&, P& p) {
             p.a = p.b = s;
             // Collected apart, because adding to the layers while walking over them would
             // invalidate the loop. They go in at the end, so none of them slips between a layer
             // and its matte.
             std::vector<Layer> nulls;
             for (Layer& l : p.b.main().layers) {
                 if (!l.parent.empty() || l.kind == Kind::kNull || l.kind == Kind::kCamera) continue;
                 Layer n;
                 n.id = p.b.fresh("identity");
                 n.kind = Kind::kNull;
                 // The null has its layer's dimension, so the link does not put a 3-D layer under
                 // a 2-D parent.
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
             // The last precomposition of the main composition wins when there are several.
             const Layer* shown = nullptr;
             for (const Layer& l : s.main().layers)
                 if (l.kind == Kind::kPrecomp) shown = &l;
             if (!shown) return false;
             p.a = p.b = s;
             // Points into the untouched scene and not into p.a, so it stays good while the assets
             // of p.a grow below.
             const Asset* asset = s.asset(shown->source);
             Layer twice = precompLayer(p.b, r, shown->source, shown->collapsed);
             // The second showing may start later than the first, so the two can ask for the
             // shared composition at different times.
             twice.start = pick(r, 0, kFrame);
             p.b.main().layers.push_back(twice);
             Comp copy = *p.a.comp(asset->name);
             copy.name = p.a.fresh("copy");
             Asset copyAsset = *asset;
             copyAsset.key = copy.name + "Comp";
             copyAsset.name = copy.name;
             p.a.comps.push_back(copy);
             p.a.assets.push_back(copyAsset);
             // The two layers are the same but for their source: side b shows the first
             // composition again, side a its copy. A mix-up between two uses of one composition
             // would show as a difference.
             twice.source = copyAsset.key;
             p.a.main().layers.push_back(twice);
             p.note = std::string("composition ") + asset->name + " shown again, " + onOff(shown->collapsed);
             return true;
         }},
        {"blend modes of solids against their formulas",
         [](const S&, Rng& r, P& p) {
             // A tile of every mode, each of its own colour, over one colour.
             constexpr int kModes = 28, kTileW = 10, kTileH = 12;
             const std::array<int, 3> below = someColour(r);
             std::vector<std::array<int, 3>> above;
             const double opacity = pick(r, 0, 1) ? 1.0 : 0.6;
             Scene one = blankScene();
             Layer ground;
             ground.id = "ground";
             ground.source = solidAsset(one, hexColour(below), kWidth, kHeight);
             one.main().layers = {ground};
             for (int mode = 1; mode <= kModes; ++mode) {
                 above.push_back(someColour(r));
                 Layer top;
                 top.id = one.fresh("mode");
                 top.source = solidAsset(one, hexColour(above.back()), kTileW, kTileH);
                 // Seven tiles a row, four rows for the 28 modes. Mode 9 is at column 1, row 1, so
                 // x = 11 and y = 12. The offset of 1 leaves a strip of plain ground at the left.
                 top.p[0] = (mode - 1) % 7 * kTileW + 1, top.p[1] = (mode - 1) / 7 * kTileH;
                 top.blend = mode;
                 top.opacity = opacity;
                 one.main().layers.push_back(top);
             }
             p.a = one;
             p.note = "a tile of every blend mode at opacity " + num(opacity) + " over " + hexColour(below);
             // Runs after this function has returned, so the colours and the opacity are captured
             // by value.
             p.alone = [below, above, opacity](const Rendered& frame) {
                 // Each tile's colour by its formula, and by the colours a
                 // level either way (the formulas turn sharply at some levels).
                 std::vector<std::array<double, 6>> range;
                 for (int mode = 1; mode <= kModes; ++mode) {
                     // The lowest value of each channel comes first, then the highest. Both start
                     // out of range so that the first result replaces them.
                     std::array<double, 6> lh = {1e9, 1e9, 1e9, -1e9, -1e9, -1e9};
                     for (int db = -1; db <= 1; ++db)
                         for (int ds = -1; ds <= 1; ++ds) {
                             Rgb b, s;
                             for (int k = 0; k < 3; ++k) {
                                 // Held to 0 to 255, because a level below black or above white
                                 // would put the formulas outside their range.
                                 b[k] = std::min(255, std::max(0, below[k] + db)) / 255.0;
                                 s[k] = std::min(255, std::max(0, above[mode - 1][k] + ds)) / 255.0;
                             }
                             const Rgb mixed = blended(mode, b, s);
                             for (int k = 0; k < 3; ++k) {
                                 // Opacity mixes the blended colour with what lies below. With 0.4
                                 // below, a blended 1 and opacity 0.6 the level is 255 * (0.16 +
                                 // 0.6), about 194.
                                 const double v = 255 * (b[k] * (1 - opacity) + mixed[k] * opacity);
                                 lh[k] = std::min(lh[k], v), lh[k + 3] = std::max(lh[k + 3], v);
                             }
                         }
                     range.push_back(lh);
                 }
                 Verdict v;
                 int worstX = 0, worstY = 0, worstMode = 0;
                 for (int y = 0; y < frame.height; ++y)
                     for (int x = 0; x < frame.width; ++x) {
                         // The reverse of the placing above: x = 11, y = 12 gives tx = 10 and mode
                         // 1 + 1 + 7 = 9. The test on tx is needed because -1 / 10 is 0 in
                         // integers, and a column past the seventh would count as the next row's
                         // mode.
                         const int tx = x - 1, mode = 1 + tx / kTileW + y / kTileH * 7;
                         const bool inside = tx >= 0 && tx < 7 * kTileW && mode <= kModes;
                         const uint8_t* px = &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
                         for (int k = 0; k < 3; ++k) {
                             // Zero anywhere between the lowest and the highest expected level,
                             // otherwise the distance to the nearer of them. Outside the tiles the
                             // pixel is held against the ground colour itself.
                             const double d = inside ? std::max({0.0, range[mode - 1][k] - px[k], px[k] - range[mode - 1][k + 3]})
                                                     : std::abs(double(px[k]) - below[k]);
                             if (d > v.max) v.max = d, worstX = x, worstY = y, worstMode = inside ? mode : 0;
                         }
                     }
                 v.ok = v.max <= 3;
                 std::ostringstream what;
                 what << "off the formula by " << v.max << " levels at (" << worstX << ", " << worstY << ")";
                 if (worstMode) {
                     const uint8_t* px = &frame.rgba[(static_cast<size_t>(worstY) * frame.width + worstX) * 4];
                     const auto& lh = range[worstMode - 1];
                     what << ", blend " << worstMode << " of " << hexColour(above[worstMode - 1]) << ": drawn ("
                          << int(px[0]) << ", " << int(px[1]) << ", " << int(px[2]) << "), the formula ("
                          << std::lround((lh[0] + lh[3]) / 2) << ", " << std::lround((lh[1] + lh[4]) / 2) << ", "
                          << std::lround((lh[2] + lh[5]) / 2) << ")";
                 }
                 v.what = what.str();
                 return v;
             };
             return true;
         }},
        {"luma matte equals an alpha matte of its luminance",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             std::vector<size_t> can;
             const std::vector<Layer>& layers = s.main().layers;
             // A layer that is itself the matte of the one before is left out, as is one that
             // already has a matte: the new window has to be the direct follower of its layer.
             for (size_t i = 0; i < layers.size(); ++i)
                 if (layers[i].content() && !layers[i].matte && (i == 0 || !layers[i - 1].matte)) can.push_back(i);
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             const std::array<int, 3> colour = someColour(r);
             const bool inverted = pick(r, 0, 1);
             const int w = pick(r, 20, kWidth), h = pick(r, 16, kHeight);
             Layer m;
             m.id = "window";
             m.enabled = false;
             m.p[0] = pick(r, 0, kWidth - w), m.p[1] = pick(r, 0, kHeight - h);
             // Copied before the source is set, so both windows have the same id and place and
             // differ only in colour and opacity.
             Layer white = m;
             m.source = solidAsset(p.a, hexColour(colour), w, h);
             white.source = solidAsset(p.b, "#FFFFFF", w, h);
             // The luminance by the weights 0.299, 0.587 and 0.114, turned into an opacity: a red
             // of 204 alone gives 0.299 * 204 / 255, about 0.239. White at that opacity has as
             // much alpha as the coloured window has luminance.
             white.opacity = (0.299 * colour[0] + 0.587 * colour[1] + 0.114 * colour[2]) / 255;
             p.a.main().layers[i].matte = inverted ? 4 : 3;
             p.b.main().layers[i].matte = inverted ? 2 : 1;
             p.a.main().layers.insert(p.a.main().layers.begin() + static_cast<long>(i) + 1, m);
             p.b.main().layers.insert(p.b.main().layers.begin() + static_cast<long>(i) + 1, white);
             p.note = std::string(inverted ? "inverted " : "") + "luma matte of " + hexColour(colour) + " on layer " +
                      layers[i].id + " against an alpha matte of white at opacity " + num(white.opacity);
             return true;
         }},
        {"matte layer's opacity moved onto the matted layer",
         [](const S& s, Rng& r, P& p) {
             // Styles are drawn around what the matte leaves, and a collapsed
             // precomposition's opacity goes to each of its layers.
             const std::vector<Layer>& layers = s.main().layers;
             std::vector<size_t> can;
             // Inverted mattes are left out, since one minus a weakened matte is not a weakened
             // inverse. The matte layer must be switched off, or its own picture would fade on one
             // side only.
             for (size_t i = 0; i + 1 < layers.size(); ++i)
                 if ((layers[i].matte == 1 || layers[i].matte == 3) && layers[i].styles.empty() &&
                     !layers[i].collapsed && !layers[i + 1].enabled && layers[i + 1].opacity == 1 &&
                     !layers[i + 1].matte)
                     can.push_back(i);
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             const double o = pick(r, 2, 8) / 10.0;
             p.a = p.b = s;
             p.a.main().layers[i + 1].opacity = o;
             // Multiplied and not set, since the layer may have an opacity of its own: 0.5 with a
             // matte at 0.4 must look like 0.2.
             p.b.main().layers[i].opacity *= o;
             p.note = "opacity " + num(o) + " of the matte of layer " + layers[i].id + " on the layer instead";
             return true;
         }},
        {"colour under zero alpha does not show",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             Layer l;
             l.id = "ringed";
             l.kind = Kind::kPicture;
             l.source = "ringed";
             // The quarter keeps the picture off whole pixels across, so that edge pixels are
             // sampled between the clear rim and the opaque inside, where the hidden colour could
             // get in.
             l.p[0] = pick(r, 0, kWidth - kPictureW) + pick(r, 1, 3) / 4.0;
             l.p[1] = pick(r, 0, kHeight - kPictureH) + pick(r, 0, 3) / 4.0;
             l.scale = pick(r, 0, 1) ? 1 : pick(r, 5, 15) / 10.0;
             l.turnZ = pick(r, 0, 1) ? 0 : pick(r, -30, 30);
             // The layer is the same on both sides under the same key; only the file behind the
             // key differs.
             for (Scene* scene : {&p.a, &p.b}) {
                 Asset a;
                 a.key = "ringed";
                 a.type = 1;
                 a.name = scene == &p.a ? "ringed-red.png" : "ringed-blue.png";
                 a.width = kPictureW;
                 a.height = kPictureH;
                 scene->assets.push_back(a);
                 scene->main().layers.push_back(l);
             }
             p.note = "a picture whose clear rim is red or blue at (" + num(l.p[0]) + ", " + num(l.p[1]) +
                      "), scale " + num(l.scale) + ", turned " + num(l.turnZ);
             return true;
         }},
        {"tight mask equals a cropped solid",
         [](const S& s, Rng& r, P& p) {
             p.a = p.b = s;
             const Scene& scene = p.a;
             // Whole pixels in 2-D: a mask's edges there are as hard as a solid's.
             Layer* l = someLayer(p.a, r, [&scene](const Layer& x) {
                 // The kind alone does not settle it: the source must also be a colour asset of
                 // type 4, since its name is used as a colour when the cropped solid is made.
                 return x.kind == Kind::kSolid && x.mask.empty() && x.effects.empty() &&
                        scene.asset(x.source)->type == 4 && !x.threeD &&
                        x.p[0] == std::floor(x.p[0]) && x.p[1] == std::floor(x.p[1]);
             });
             if (!l) return false;
             const Asset* solid = p.a.asset(l->source);
             if (solid->width < 6 || solid->height < 6) return false;
             // The rectangle is at least 2 px each way: a solid 6 wide gives a start of 0 to 2 and
             // an end from two further on up to 6.
             const int x0 = pick(r, 0, solid->width / 2 - 1), y0 = pick(r, 0, solid->height / 2 - 1);
             const int x1 = pick(r, x0 + 2, solid->width), y1 = pick(r, y0 + 2, solid->height);
             l->mask = {rect(x0, y0, x1, y1)};
             Layer* cropped = nullptr;
             // The two scenes have layer lists of their own, so the partner is found by its id and
             // not through the pointer.
             for (Layer& o : p.b.main().layers)
                 if (o.id == l->id) cropped = &o;
             cropped->source = solidAsset(p.b, solid->name, x1 - x0, y1 - y0);
             // The smaller solid has its origin where the mask's corner was. With the mask
             // starting at 4, an anchor of 0 becomes -4 and puts the solid's corner 4 px further
             // in, at any scale or turn.
             cropped->a[0] -= x0;
             cropped->a[1] -= y0;
             p.note = "layer " + l->id + " masked to [" + std::to_string(x0) + ", " + std::to_string(x1) + "] x [" +
                      std::to_string(y0) + ", " + std::to_string(y1) + "] against a solid of that size";
             return true;
         }},
        {"a transformed solid covers the polygon of its corners",
         [](const S&, Rng& r, P& p) {
             Scene one = blankScene();
             const bool space = pick(r, 0, 1);
             const int w = pick(r, 10, 30), h = pick(r, 8, 24);
             Layer l;
             l.id = "white";
             l.source = solidAsset(one, "#FFFFFF", w, h);
             l.threeD = space;
             l.a[0] = pick(r, 0, w), l.a[1] = pick(r, 0, h);
             l.p[0] = pick(r, 20, 52), l.p[1] = pick(r, 14, 34);
             l.scale = pick(r, 5, 15) / 10.0;
             // A 3-D layer turns about y only: one axis, whatever the order of turns.
             l.turnZ = space || pick(r, 0, 1) ? 0 : pick(r, -60, 60);
             // Set only after the layers are in place, because adding to them would leave an
             // earlier pointer stale. The camera goes in first, so it is at index 0 then.
             Layer* camera = nullptr;
             if (space) {
                 l.p[2] = pick(r, -20, 30);
                 l.turnY = pick(r, -50, 50);
                 Layer cam = defaultCamera(one);
                 cam.focal = pick(r, 60, 160);
                 cam.p[0] += pick(r, -5, 5), cam.p[1] += pick(r, -5, 5);
                 cam.p[2] = -cam.focal;
                 one.main().layers.push_back(cam);
             }
             std::vector<Placement> chain = {placementOf(l)};
             if (pick(r, 0, 1)) {
                 Layer n;
                 n.id = "parent";
                 n.kind = Kind::kNull;
                 n.threeD = space;
                 n.a[0] = pick(r, -5, 5), n.a[1] = pick(r, -5, 5);
                 n.p[0] = pick(r, -5, 5) + n.a[0], n.p[1] = pick(r, -5, 5) + n.a[1];
                 n.scale = pick(r, 7, 13) / 10.0;
                 n.turnZ = pick(r, -20, 20);
                 l.parent = n.id;
                 // The child's place in the parent's space keeps it on the frame.
                 l.p[0] = (l.p[0] - n.p[0]) / n.scale + n.a[0], l.p[1] = (l.p[1] - n.p[1]) / n.scale + n.a[1];
                 // The layer comes first and its parent after it, the order in which placed works.
                 // The converted position undoes the parent's scale and offset: 30 under a parent
                 // at 2 with scale 0.8 and anchor 0 becomes 35, and 35 * 0.8 + 2 is 30 again.
                 chain = {placementOf(l), placementOf(n)};
                 one.main().layers.push_back(n);
             }
             one.main().layers.push_back(l);
             if (space) camera = &one.main().layers[0];
             Outline corners;
             // The corners go round the solid in order, so the sides alternate between width and
             // height; the loop on the sides below relies on that.
             for (const Point& c : {Point{0, 0}, Point{double(w), 0}, Point{double(w), double(h)}, Point{0, double(h)}})
                 corners.push_back(placed(chain, c.x, c.y, camera));
             p.a = one;
             p.note = "a white solid through its transform" + std::string(chain.size() > 1 ? " and its parent's" : "") +
                      (space ? ", seen through a camera of focal length " + num(camera->focal) : "");
             // A picture's soft edge is a texel wide: wider on the frame where
             // the camera magnifies it.
             double magnified = 1;
             // Compares each side's length on the frame with its length after the layer's own
             // scale. A side of 20 seen 30 long gives 1.5, and the rim is then 0.5 + 1.5 = 2 px
             // wide.
             for (size_t k = 0; k < 4; ++k) {
                 const Point& a = corners[k];
                 const Point& b = corners[(k + 1) % 4];
                 const double side = (k % 2 ? h : w) * l.scale;
                 magnified = std::max(magnified, std::hypot(b.x - a.x, b.y - a.y) / side);
             }
             // With a rim of 255 levels the pixels near the edge may have any value. The check is
             // then whether the solid covers the right pixels further in and leaves those further
             // out alone.
             p.alone = [corners, magnified](const Rendered& frame) {
                 return coverageAgainst({corners}, frame, 255, 0.5 + magnified);
             };
             return true;
         }},
        {"a static scene draws alike on the next frame",
         [](const S& s, Rng&, P& p) {
             // Animated text and video change from frame to frame by themselves, so the claim
             // holds only for scenes without them.
             if (s.hasAnimatedText()) return false;
             for (const Asset& a : s.assets)
                 if (isVideo(a.name)) return false;
             p.a = p.b = s;
             p.frameB = p.frameA + 1;
             p.note = "frames " + std::to_string(p.frameA) + " and " + std::to_string(p.frameB);
             return true;
         }},
        {"an effect's sample row changes the picture",
         [](const S&, Rng& r, P& p) {
             // One picture on an empty scene, so that nothing else can hide the effect. This is
             // the counterpart of the neutral rows: an effect that did nothing at all would pass
             // those.
             Scene one = blankScene();
             one.main().layers.push_back(pictureLayer(one, r, kWidth, kHeight));
             p.a = p.b = one;
             const NeutralEffect& e = neutralEffects()[pick(r, 0, static_cast<int>(neutralEffects().size()) - 1)];
             p.b.main().layers[0].effects.push_back(effectJson(e.name, e.sample));
             p.differ = true;
             p.note = e.name + " " + e.sample + " on the picture";
             return true;
         }},
        {"the caller's replacement changes the picture",
         [](const S& s, Rng&, P& p) {
             if (!s.asset("picture") || !s.replacement.empty()) return false;
             bool shown = false;
             // The change must have a chance to be seen, so at least one layer has to show the
             // picture without being switched off, matted or masked.
             for (const Layer& l : s.main().layers)
                 shown = shown || (l.source == "picture" && l.enabled && !l.matte && l.mask.empty());
             if (!shown) return false;
             p.a = p.b = s;
             p.b.asset("picture")->placeholder = true;
             p.b.replacement = "user/other.png";
             p.differ = true;
             p.note = "the picture placeholder filled with another picture";
             return true;
         }},
        {"placeholder filled with a picture of another size equals the template holding it",
         [](const S& s, Rng& r, P& p) {
             if (!s.asset("picture") || !s.replacement.empty()) return false;
             // Side a gets a scale, an anchor and a mask of its own below, so a picture layer that
             // already has any of them would lose it. Pictures in inner compositions are not
             // adapted and are refused.
             for (const Comp& c : s.comps)
                 for (const Layer& l : c.layers)
                     if (l.source == "picture" && (&c != &s.main() || !l.mask.empty() || l.scale != 1 || l.a[1]))
                         return false;
             p.a = p.b = s;
             p.b.asset("picture")->placeholder = true;
             p.b.replacement = "user/wide.png";
             // Covered, the picture is drawn into a box of its own first:
             // compared only where the box stands on whole pixels of the frame
             // and no effect rounds the box's picture again.
             bool whole = !s.hasCamera();
             for (const Layer& l : s.main().layers)
                 if (l.source == "picture")
                     whole = whole && !l.threeD && l.effects.empty() && l.p[0] == std::floor(l.p[0]) &&
                             l.p[1] == std::floor(l.p[1]);
             p.b.replacementFit = whole ? pick(r, 0, 1) : 0;
             Asset* wide = p.a.asset("picture");
             wide->name = "wide.png";
             wide->width = kWideW;
             wide->height = kWideH;
             // Fitted 1 (cover): scaled to the box's width, centred, what
             // overflows above and below cut off.
             const double scale = double(kPictureW) / kWideW, cut = (kWideH * scale - kPictureH) / 2 / scale;
             // With the sizes here the scale is 28 / 56 = 0.5, which makes the picture 28 high in
             // a box of 20. The 8 too many are 4 at each end, or 8 rows of the wide picture, so
             // rows 8 to 48 are left: 40 * 0.5 = 20.
             if (p.b.replacementFit == 1)
                 for (Layer& l : p.a.main().layers)
                     if (l.source == "picture") {
                         l.scale = scale;
                         l.a[1] = cut;
                         l.mask = {rect(0, cut, kWideW, kWideH - cut)};
                     }
             p.note = "the placeholder filled with a picture of " + std::to_string(kWideW) + " x " +
                      std::to_string(kWideH) + " fitted by " + std::to_string(p.b.replacementFit) +
                      ", against the template holding that picture";
             return true;
         }},
        {"hard drop shadow equals a tinted copy below the layer",
         [](const S& s, Rng& r, P& p) {
             const std::vector<Layer>& layers = s.main().layers;
             std::vector<size_t> can;
             for (size_t i = 0; i < layers.size(); ++i) {
                 // The layer must be plain, because the copy below it stands for the shadow alone
                 // and anything that also worked on layer and shadow together would part the two.
                 // Seven characters in the name mean a colour without the extra two digits.
                 const Layer& l = layers[i];
                 if (l.kind == Kind::kSolid && s.asset(l.source)->type == 4 && l.styles.empty() && l.effects.empty() &&
                     l.mask.empty() && !l.matte && !l.blend && l.parent.empty() && !l.threeD && l.scale == 1 && l.opacity == 1 && l.enabled &&
                     (i == 0 || !layers[i - 1].matte) && s.asset(l.source)->name.size() == 7)
                     can.push_back(i);
             }
             if (can.empty()) return false;
             const size_t i = can[pick(r, 0, static_cast<int>(can.size()) - 1)];
             // Right angles and whole distances keep the shadow on whole pixels, where the copy
             // can match it without soft edges.
             const int angle = 90 * pick(r, 0, 3), distance = pick(r, 1, 6);
             const std::array<int, 3> tint = someColour(r);
             const double alpha = pick(r, 3, 10) / 10.0;
             p.a = p.b = s;
             p.a.main().layers[i].styles["dropShadow/enabled"] =
                 "[0, " + num(tint[0] / 255.0) + ", " + num(tint[1] / 255.0) + ", " + num(tint[2] / 255.0) + ", " +
                 num(alpha) + ", " + std::to_string(angle) + ", " + std::to_string(distance) + ", 0]";
             // The light comes from `angle` (0 from the right, counter-clockwise).
             Layer copy = layers[i];
             copy.id = "shadow";
             copy.source = solidAsset(p.b, hexColour(tint), p.b.asset(copy.source)->width, p.b.asset(copy.source)->height);
             copy.opacity = alpha;
             // The shadow falls away from the light, and y grows downwards: at 90 degrees and
             // distance 4 the copy moves 0 across and 4 down. Rounding removes the tiny remainder
             // of the cosine.
             copy.p[0] -= std::lround(distance * std::cos(angle * M_PI / 180));
             copy.p[1] += std::lround(distance * std::sin(angle * M_PI / 180));
             // Put in at the layer's own index, the copy comes before it and is drawn below it. A
             // layer serving as a matte was refused, since the copy would take its place behind
             // the matted one.
             p.b.main().layers.insert(p.b.main().layers.begin() + static_cast<long>(i), copy);
             p.note = "a hard shadow of " + hexColour(tint) + " at " + num(alpha) + ", light from " +
                      std::to_string(angle) + " degrees, " + std::to_string(distance) + " px, on layer " +
                      layers[i].id + ", against a copy of that colour below it";
             return true;
         }},
        {"mask area equals the even-odd area",
         [](const S& s, Rng& r, P& p) {
             std::vector<Outline> mask;
             for (const Layer& l : s.main().layers)
                 if (mask.empty() && !l.mask.empty()) mask = l.mask;
             // The coin is tossed only when the scene has a mask; without one the mask is always
             // drawn here.
             if (mask.empty() || pick(r, 0, 1)) {
                 const int k = pick(r, 0, 4);
                 mask = k == 0   ? crossingMask(r)
                        : k == 1 ? sharedEdgeMask(r)
                        : k == 2 ? nearConcurrentBands(r)
                        : k == 3 ? thinMask(r)
                                 : holedMask(r);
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
             // The mask is captured by value, since the check runs after this function has
             // returned.
             p.alone = [mask](const Rendered& frame) { return maskArea(mask, frame); };
             p.note = "the mask alone on a white solid";
             return true;
         }},
    };
    return table;
}

// Features are ranked by their keys and the lowest two or three are taken. A new table line
// changes a case only when its own key gets among those; otherwise the choice stays as it was. The
// names come back in rank order, which is also the order in which sceneOf applies them.
std::vector<std::string> featuresOf(unsigned seed, const std::vector<Feature>& table) {
    std::vector<std::pair<uint64_t, std::string>> ranked;
    for (const Feature& f : table) ranked.emplace_back(keyed(seed, std::string("feature ") + f.name), f.name);
    std::sort(ranked.begin(), ranked.end());
    // The count has a key of its own, so it does not depend on the table, except that a table too
    // short for it gives all it has.
    const size_t n = std::min<size_t>(2 + keyed(seed, "feature count") % 2, ranked.size());
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(ranked[i].second);
    return out;
}

// Builds the scene for a given list of names, so a failing case can be built again with fewer
// features. Names that the table does not have are passed over. The applied list may be null and
// receives the names that returned true.
Scene sceneOf(unsigned seed, const std::vector<std::string>& names, const std::vector<Feature>& table,
              std::vector<std::string>* applied) {
    Rng base = streamOf(seed, "base scene");
    Scene scene = baseScene(base);
    for (const std::string& name : names)
        for (const Feature& f : table)
            if (name == f.name) {
                // The stream belongs to the feature's name, so its draws do not depend on which
                // features came before. Which layer a draw lands on may still depend on them.
                Rng rng = streamOf(seed, "draws of " + name);
                if (f.apply(scene, rng) && applied) applied->push_back(name);
            }
    return scene;
}

// The lowest key wins, so a new relation takes over only the seeds where its key is lower than the
// others' and leaves the rest alone. Null comes back for an empty table, which caseOf does not
// expect.
const Relation* relationOf(unsigned seed, const std::vector<Relation>& table) {
    const Relation* best = nullptr;
    uint64_t least = 0;
    for (const Relation& r : table) {
        const uint64_t k = keyed(seed, std::string("relation ") + r.name);
        if (!best || k < least) best = &r, least = k;
    }
    return best;
}

const Relation* relationNamed(const std::string& name, const std::vector<Relation>& table) {
    for (const Relation& r : table)
        if (name == r.name) return &r;
    return nullptr;
}

namespace {

// The steepest slope of the colour effects of a scene's adjustment layers
// (a contrast's factor, a gamma's power at 1), 1 without any: levels the two
// ways of drawing a pair may round apart below an adjustment are that many
// times as many above it.
double steepestAdjustment(const Scene& s) {
    double steepest = 1;
    for (const Comp& c : s.comps)
        for (const Layer& l : c.layers) {
            if (l.kind != Kind::kAdjustment) continue;
            for (const std::string& e : l.effects) {
                const size_t data = e.find("\"data\": ");
                if (data == std::string::npos) continue;
                // The 8 is the length of the text searched for, with its quotes, colon and space.
                // What follows is the effect's row, of which the first number is read: "[2.5, ..."
                // gives 2.5.
                const char* first = e.c_str() + data + 8;
                while (*first == ' ' || *first == '[') ++first;
                const double v = std::strtod(first, nullptr);
                if (e.find("\"VE_Contrast\"") != std::string::npos || e.find("\"VE_Gamma\"") != std::string::npos)
                    steepest = std::max(steepest, std::fabs(v));
            }
        }
    // The single steepest effect counts; several adjustments above one another are not multiplied.
    return steepest;
}

}  // namespace

// Draws from a stream of the relation's own, so the features' draws do not shift it. Returns false
// when the relation cannot use the scene, and the pair is not to be used then.
bool pairOf(unsigned seed, const Relation& relation, const Scene& scene, Pair& pair) {
    Rng rng = streamOf(seed, std::string("pair of ") + relation.name);
    if (!relation.make(scene, rng, pair)) return false;
    // Only pairs that must look alike get a wider tolerance. It is scaled by the steeper side and
    // rounded up: 3 levels at a slope of 1.5 become 5.
    if (!pair.alone && !pair.differ)
        pair.tolerance = static_cast<int>(
                std::ceil(pair.tolerance * std::max(steepestAdjustment(pair.a), steepestAdjustment(pair.b))));
    return true;
}

// The relation is fixed by the first seed and kept, while up to 20 scenes are tried until one
// suits it. On success out.seed is the seed of the try that worked, which may differ from the one
// asked for; on false, out holds the last try and is not a usable case.
bool caseOf(unsigned seed, const std::vector<Feature>& features, const std::vector<Relation>& relations, Case& out) {
    out = Case();
    out.relation = relationOf(seed, relations);
    for (int tries = 0; tries < 20; ++tries) {
        // Later tries take their seed from the first one and the try's number, so a case always
        // comes out the same.
        out.seed = tries ? static_cast<unsigned>(keyed(seed, "try " + std::to_string(tries))) : seed;
        out.chosen = featuresOf(out.seed, features);
        // Gathers the features of all tries, not just the last. A feature that made an early try
        // fail has also shaped the case, and this list still names it.
        out.drawn.insert(out.drawn.end(), out.chosen.begin(), out.chosen.end());
        out.applied.clear();
        out.scene = sceneOf(out.seed, out.chosen, features, &out.applied);
        out.pair = Pair();
        if (pairOf(out.seed, *out.relation, out.scene, out.pair)) return true;
    }
    return false;
}

namespace {

// The outline clipped to the box [x0, x1] x [y0, y1] (a convex box keeps the
// even-odd parity of every point inside it).
qvtest::Polygon clipped(const Outline& o, double x0, double y0, double x1, double y1) {
    // Cuts the polygon by the four sides of the box, one after another. Parts that fall apart stay
    // joined by lines along the box's border, which enclose no area. Fewer than three points are
    // left when the outline misses the box.
    qvtest::Polygon poly;
    for (const Point& p : o) poly.emplace_back(p.x, p.y);
    auto cut = [&poly](int axis, double edge, bool keepBelow) {
        qvtest::Polygon out;
        auto value = [axis](const std::pair<double, double>& p) { return axis ? p.second : p.first; };
        auto inside = [&](const std::pair<double, double>& p) { return keepBelow ? value(p) <= edge : value(p) >= edge; };
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto& p = poly[i];
            const auto& q = poly[(i + 1) % poly.size()];
            if (inside(p)) out.push_back(p);
            if (inside(p) != inside(q)) {
                // Reached only when the two ends lie on different sides of the edge, so their
                // values differ and the division is sound. A line from -1 to 3 cut at 0 gives t =
                // 0.25.
                const double t = (edge - value(p)) / (value(q) - value(p));
                out.emplace_back(p.first + t * (q.first - p.first), p.second + t * (q.second - p.second));
            }
        }
        poly.swap(out);
    };
    cut(0, x0, false);
    cut(0, x1, true);
    cut(1, y0, false);
    cut(1, y1, true);
    return poly;
}

double distanceToSegment(double x, double y, const Point& p, const Point& q) {
    // len is the squared length. The foot of the perpendicular is held between the two ends, and a
    // segment without length counts as its first point.
    const double dx = q.x - p.x, dy = q.y - p.y, len = dx * dx + dy * dy;
    const double t = len > 0 ? std::max(0.0, std::min(1.0, ((x - p.x) * dx + (y - p.y) * dy) / len)) : 0;
    return std::hypot(x - p.x - t * dx, y - p.y - t * dy);
}

}  // namespace

std::vector<double> evenOddCoverage(const std::vector<Outline>& outlines) {
    // One value a pixel, row by row. Each pixel is a box of area 1, so the even-odd area of the
    // outlines clipped to it is its coverage, 0 to 1, with no sampling involved.
    std::vector<double> out(static_cast<size_t>(kWidth) * kHeight, 0.0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::vector<qvtest::Polygon> pieces;
            for (const Outline& o : outlines) {
                qvtest::Polygon piece = clipped(o, x, y, x + 1, y + 1);
                if (piece.size() >= 3) pieces.push_back(piece);
            }
            // The outlines are clipped one by one but measured together, so overlaps within the
            // pixel are cut out. The qualified name matters: the function of the same name in this
            // namespace calls the present one.
            if (!pieces.empty()) out[static_cast<size_t>(y) * kWidth + x] = qvtest::evenOddArea(pieces);
        }
    return out;
}

// Counts only what lies on the frame, as does the drawn sum that maskArea holds against it.
double evenOddArea(const std::vector<Outline>& outlines) {
    double area = 0;
    for (double c : evenOddCoverage(outlines)) area += c;
    return area;
}

// Compares the red channel of a white shape on black with the exact coverage. A pixel whose centre
// is nearer than rimWidth to an outline may be off by rim levels, any other by 2. A width too
// small for the soft edge would judge edge pixels by the strict limit.
Verdict coverageAgainst(const std::vector<Outline>& outlines, const Rendered& frame, int rim, double rimWidth) {
    const std::vector<double> exact = evenOddCoverage(outlines);
    double worst = -1e9, sum = 0;
    int worstX = 0, worstY = 0;
    bool worstOnRim = false;
    Verdict v;
    for (int y = 0; y < std::min(frame.height, kHeight); ++y)
        for (int x = 0; x < std::min(frame.width, kWidth); ++x) {
            bool onRim = false;
            for (const Outline& o : outlines)
                for (size_t i = 0; i < o.size() && !onRim; ++i)
                    onRim = distanceToSegment(x + 0.5, y + 0.5, o[i], o[(i + 1) % o.size()]) < rimWidth;
            const double d = std::abs(frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4] -
                                      exact[static_cast<size_t>(y) * kWidth + x] * 255);
            sum += d;
            // How far past what the pixel may differ by.
            const double excess = d - (onRim ? rim : 2);
            // Keeps the pixel that goes furthest past its own limit, not the one with the largest
            // difference. With a rim of 160, an edge pixel 150 off is 10 below its limit, while an
            // inner pixel 5 off is 3 over and gets reported.
            if (excess > worst) worst = excess, v.max = d, worstX = x, worstY = y, worstOnRim = onRim;
        }
    v.ok = worst <= 0;
    v.mean = sum / (kWidth * kHeight);
    std::ostringstream what;
    what << "drawn coverage against the exact even-odd coverage: " << v.max << " levels apart at (" << worstX << ", "
         << worstY << ")" << (worstOnRim ? " on the rim" : " away from the edges") << ", mean " << v.mean;
    v.what = what.str();
    return v;
}

// Closing lines are included, and a line shared by two outlines counts twice. maskArea scales its
// allowance by this length, since errors in coverage arise along the edges.
double outlineLength(const std::vector<Outline>& outlines) {
    double length = 0;
    for (const Outline& o : outlines)
        for (size_t i = 0; i < o.size(); ++i)
            length += std::hypot(o[(i + 1) % o.size()].x - o[i].x, o[(i + 1) % o.size()].y - o[i].y);
    return length;
}

}  // namespace relations
}  // namespace qvtest
