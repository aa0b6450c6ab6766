// Generated templates for the relations suite: a small scene model written
// as a template folder (config.json, its pictures and data files, and the
// caller's replacement), the features that build scenes (one table) and the
// relations that pairs of scenes must keep (another table).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace qvtest {
namespace relations {

constexpr int kWidth = 72;
constexpr int kHeight = 48;
constexpr int kFrames = 8;
// The frame drawn unless a relation says otherwise: layers starting later
// than 0 are on screen there.
constexpr int kFrame = 2;
// The fixed cases: seeds kFirstSeed to kFirstSeed + kCases - 1.
constexpr int kCases = 608;
constexpr unsigned kFirstSeed = 1000;

using Rng = std::mt19937;
int pick(Rng& rng, int lo, int hi);  // lo..hi inclusive

// A number and a stream of numbers that depend on the seed and the name
// alone, so that what one line of a table draws stays as it was whatever
// other lines the tables hold.
uint64_t keyed(unsigned seed, const std::string& name);
Rng streamOf(unsigned seed, const std::string& name);

enum class Kind { kSolid, kPicture, kText, kPrecomp, kAdjustment, kNull, kCamera };

struct Point {
    double x, y;
};
using Outline = std::vector<Point>;  // a closed polygon

struct Layer {
    std::string id;
    Kind kind = Kind::kSolid;
    std::string source;  // asset key
    bool collapsed = false;
    bool threeD = false;
    bool enabled = true;
    double p[3] = {0, 0, 0};
    double a[3] = {0, 0, 0};
    double scale = 1;
    double turnY = 0;  // degrees about y (3-D layers)
    double turnZ = 0;  // degrees about z, clockwise on screen
    double opacity = 1;
    int start = 0;
    int blend = 0;
    int matte = 0;
    double focal = 0;  // camera layers
    std::string parent;
    std::vector<std::string> effects;  // {"name", "data"} objects
    std::map<std::string, std::string> styles;  // style name -> row
    std::vector<Outline> mask;

    bool content() const { return kind != Kind::kAdjustment && kind != Kind::kNull && kind != Kind::kCamera; }
    bool turned() const { return threeD && (p[2] != 0 || turnY != 0); }
};

struct Comp {
    std::string name;
    int width = kWidth;
    int height = kHeight;
    std::vector<Layer> layers;
};

struct Asset {
    std::string key;
    int type = 4;  // 1 file, 3 composition, 4 solid, 6 text
    std::string name;
    int width = 0;
    int height = 0;
    bool placeholder = false;
    std::string textAnim;
    // A text's data file; empty: the plain text of the "text" feature. A
    // file with animators needs a template below version 2.0.0.
    std::string textData;
    bool animated = false;
};

struct Scene {
    std::vector<Comp> comps;  // the main composition first
    std::vector<Asset> assets;
    std::string replacement;  // the file under the template folder that fills the first placeholder
    int replacementFit = -1;  // the caller's "adapt_type" for it, -1 none given
    int serial = 0;           // for fresh names

    Comp& main() { return comps[0]; }
    const Comp& main() const { return comps[0]; }
    Comp* comp(const std::string& name);
    Asset* asset(const std::string& key);
    const Asset* asset(const std::string& key) const;
    std::string fresh(const std::string& stem) { return stem + std::to_string(++serial); }
    bool hasCamera() const;
    bool hasAnimatedText() const;

    std::string json() const;
    // Files beside config.json: relative path -> bytes.
    std::map<std::string, std::string> files() const;
};

// The first scene of every case: a picture or a solid on the main composition.
Scene baseScene(Rng& rng);

// One line of the features table. apply() returns false when the scene has
// nothing the feature can take (the case then goes on without it).
struct Feature {
    const char* name;
    std::function<bool(Scene&, Rng&)> apply;
};
const std::vector<Feature>& features();

// Effects that leave every picture as it is: every declared effect with a
// neutral row, as match name and "data".
struct NeutralEffect {
    std::string name, sample, neutral;
};
const std::vector<NeutralEffect>& neutralEffects();

// A pair of scenes that must draw the same picture: b drawn at frameB equals
// a drawn at frameA moved by (dx, dy). A relation on one picture sets
// `alone` instead and leaves b empty.
struct Rendered {
    std::vector<uint8_t> rgba;  // rows top first
    int width = 0, height = 0;
    std::string error;
    std::string log;  // the engine's warnings and errors while it drew
};
struct Verdict {
    bool ok = true;
    double max = 0, mean = 0;
    std::string what;
};
struct Pair {
    Scene a, b;
    int frameA = kFrame, frameB = kFrame;
    int dx = 0, dy = 0;
    // Pixels this close to an edge of either frame are not compared (what
    // lay past the edge reaches them through blurs once moved in).
    int margin = 0;
    int tolerance = 2;
    std::string note;  // what the relation did
    std::function<Verdict(const Rendered&)> alone;
    // The two pictures must differ (by more than the tolerance somewhere).
    bool differ = false;
};

struct Relation {
    const char* name;
    std::function<bool(const Scene&, Rng&, Pair&)> make;
};
const std::vector<Relation>& relations();

// One case of the suite: a seed's scene (the base scene and the features
// drawn by name) and the relation drawn for it.
struct Case {
    unsigned seed = 0;       // the seed of the scene that the relation took
    const Relation* relation = nullptr;
    std::vector<std::string> chosen;   // features drawn for that scene
    std::vector<std::string> applied;  // those that found something to take
    std::vector<std::string> drawn;    // features drawn in every try, taken or not
    Scene scene;
    Pair pair;
};

// The features a seed draws: two or three lines, each line's chance keyed by
// its name; in the order they are applied.
std::vector<std::string> featuresOf(unsigned seed, const std::vector<Feature>& table);
// The scene of a seed with the named features (names not in the table are
// left out); `applied` receives those that took something.
Scene sceneOf(unsigned seed, const std::vector<std::string>& names, const std::vector<Feature>& table,
              std::vector<std::string>* applied);
const Relation* relationOf(unsigned seed, const std::vector<Relation>& table);
const Relation* relationNamed(const std::string& name, const std::vector<Relation>& table);
bool pairOf(unsigned seed, const Relation& relation, const Scene& scene, Pair& pair);
// The case of a seed: its relation, and the first of up to 20 scenes (the
// seed's own, then seeds keyed by the try) that the relation takes.
bool caseOf(unsigned seed, const std::vector<Feature>& features, const std::vector<Relation>& relations, Case& out);

// The exact even-odd area of polygons within the frame, and the length of
// their edges.
double evenOddArea(const std::vector<Outline>& outlines);
double outlineLength(const std::vector<Outline>& outlines);
// The exact even-odd coverage of each pixel of a kWidth x kHeight frame,
// rows top first.
std::vector<double> evenOddCoverage(const std::vector<Outline>& outlines);
// The drawn coverage (the red channel of white over black) against the exact
// coverage: equal to 2 levels away from the outlines, within `rim` levels
// on pixels whose centre lies within `rimWidth` pixels of an edge.
Verdict coverageAgainst(const std::vector<Outline>& outlines, const Rendered& frame, int rim, double rimWidth = 1.5);

}  // namespace relations
}  // namespace qvtest
