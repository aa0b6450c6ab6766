// Quadratic (order 2) or cubic (order 3) curve segment. Every constructor
// computes the cache at once (derivative control points, bounding box, arc
// length); the edits bring it up to date before they return.
#pragma once

#include <utility>
#include <vector>

#include "foundation/Line.h"

namespace Quorvane {
namespace Core {

class Bezier;

struct LinePair {
    Bezier* first;
    Bezier* second;
};

class Bezier : public Line {
public:
    Bezier(float x0, float y0, float x1, float y1, float x2, float y2);
    Bezier(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
    Bezier(Vec2 p0, Vec2 p1, Vec2 p2);
    Bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3);
    // Three points give a quadratic, four a cubic.
    explicit Bezier(std::vector<Vec2>* points);
    ~Bezier() override;

    // Passes through p2 at parameter t.
    static Bezier* quadraticFromPoints(Vec2 p1, Vec2 p2, Vec2 p3, float t);
    static Bezier* cubicFromPoints(Vec2 S, Vec2 B, Vec2 E, float t);
    static void getABC(int n, Vec2 S, Vec2 B, Vec2 E, Vec2* A, Vec2* Bout, Vec2* C, float t);

    void cache() override;
    Rect getBbox() override;
    Vec2 get(float t) override;
    Vec2 point(int i) override;
    // A new curve with the same control points and the range 0..1.
    Line* duplicate() override;
    bool on(Vec2 p, float* t, float error) override;
    Vec2 project(Vec2 p, float* t, float* dist) override;
    Vec2 normal(float t) override;
    bool overlaps(Line* other) override;
    float length() override;
    std::pair<Line*, Line*> split(float t) override;
    void transform(Affine affine) override;
    void offset(Vec2 v) override;
    void rotate(Vec2 center, float degrees) override;
    void scale(float s) override;
    float getTForX(float x, int steps) override;
    // Null: self-intersections; straight segment: (curve t, segment fraction)
    // pairs; curve: parameter pairs of both curves.
    void intersects(Line* other, std::vector<Vec2>* out) override;

    Vec2 compute(float t);
    Vec2 derivative(float t);
    static Vec2 derivative(float t, Bezier* curve);
    bool computeDirection();
    bool simple();
    // xy points to two lists (x, then y); values receives both sorted.
    void extrema(std::vector<float>* xy, std::vector<float>* values);
    void inflections(std::vector<float>* out);
    void hull(float t, std::vector<Vec2>* out);
    // The sample table, owned by the curve.
    std::vector<Vec2>* getLut(int steps);
    // Degree raising: a quadratic becomes the equivalent cubic; null for a cubic.
    Bezier* raise();

    void lineCurveIntersects(Vec2 p1, Vec2 p2, std::vector<Vec2>* out);
    static void curveIntersects(std::vector<Bezier*>* a, std::vector<Bezier*>* b,
                                std::vector<Vec2>* out);
    void selfIntersects(std::vector<Vec2>* out);
    // Clears out (without deleting) and fills it with new simple pieces owned by the caller.
    void reduce(std::vector<Bezier*>* out);

private:
    void init();
    void rebuildCache();
    Bezier* sub(float a, float b);

    std::vector<std::vector<Vec2>> mDerivativePoints;
    std::vector<Vec2> mLut;
};

}  // namespace Core
}  // namespace Quorvane
