#include "effects/NineSliceMesh.h"
#include "foundation/Numbers.h"

#include <cmath>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {

void DeSet2DBufferVertex(std::vector<float>& buffer, int index, const Vec2& position, const Vec2& uv) {
    if (index < 0 || static_cast<size_t>(index) >= buffer.size() / 6) return;
    float* v = &buffer[static_cast<size_t>(index) * 6];
    v[0] = position.x;
    v[1] = position.y;
    v[2] = 1.0f;
    v[3] = uv.x;
    v[4] = uv.y;
    v[5] = 1.0f;
}

namespace {

// Tiles along one axis: the inner length over the middle slice, plus one;
// an excess of less than 0.001 over a whole number is dropped.
float tileCount(float inner, float middle) {
    if (!(middle > 0.0f)) return 2.0f;
    const float n = inner / middle + 1.0f;
    const float whole = std::trunc(n);
    return n - whole < 0.001f ? whole : n;
}

// Points i = 0, 1, ... while i < n (n is above 1 here).
int pointCount(float n) { return ceilToInt(n); }

// Appends vertices in strip order.
class StripWriter {
public:
    explicit StripWriter(std::vector<float>& out) : mOut(out) {}
    void add(const Vec2& position, const Vec2& uv) { DeSet2DBufferVertex(mOut, mNext++, position, uv); }
    void add(float x, float y, float u, float v) { add(Vec2(x, y), Vec2(u, v)); }

private:
    std::vector<float>& mOut;
    int mNext = 0;
};

// Where the mesh's points lie: the four edges of the slices across (X, U)
// and down (Y, V), the tile counts and, for tiling, the grid of points
// inside the margins.
struct SliceLayout {
    float X[4], Y[4], U[4], V[4];
    float uL, uR, vT, vB;
    float nx, ny;
    bool stretch;
    std::vector<std::vector<Vec2>> grid;
    int K = 1, M = 1;  // tiles across and down

    std::pair<Vec2, Vec2> point(int r, int c) const { return {Vec2(X[c], Y[r]), Vec2(U[c], V[r])}; }
    // Texture coordinates of the right edge of tile column c, the bottom edge of tile row r.
    float ub(int c) const {
        const float rest = nx - 1.0f - static_cast<float>(c);
        return rest < 1.0f ? uL + rest * (uR - uL) : uR;
    }
    float vb(int r) const {
        const float rest = ny - 1.0f - static_cast<float>(r);
        return rest < 1.0f ? vT - rest * (vT - vB) : vB;
    }
};

// The grid of a tiled layout; false when the tile counts are not finite.
bool tileGrid(SliceLayout& m, float cx, float cy, float innerW, float innerH, int scaleType) {
    // An axis with no whole middle tile gets one hair-thin tile, so that
    // every layout has at least one row and column of tiles.
    if (scaleType == NineSliceMesh::kTileAcross) {
        if (m.nx <= 1.0f) cx = 0.0001f, m.nx = 2.0f;
        m.ny = 2.0f;
    } else if (scaleType == NineSliceMesh::kTileDown) {
        if (m.ny <= 1.0f) cy = 0.0001f, m.ny = 2.0f;
        m.nx = 2.0f;
    } else {
        if (m.nx <= 1.0f) cx = 0.0001f, m.nx = 2.0f;
        if (m.ny <= 1.0f) cy = 0.0001f, m.ny = 2.0f;
    }
    if (!std::isfinite(m.nx) || !std::isfinite(m.ny)) return false;
    const int columns = pointCount(m.nx), rows = pointCount(m.ny);
    m.grid.assign(static_cast<size_t>(rows), std::vector<Vec2>(static_cast<size_t>(columns)));
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const float dx =
                (scaleType == NineSliceMesh::kTileDown && i == 1) || m.nx - i < 1.0f ? innerW : cx * static_cast<float>(i);
            const float dy =
                (scaleType == NineSliceMesh::kTileAcross && j == 1) || m.ny - j < 1.0f ? innerH : cy * static_cast<float>(j);
            m.grid[j][i] = Vec2(m.X[1] + dx, m.Y[1] + dy);
        }
    m.K = columns - 1;
    m.M = rows - 1;
    return true;
}

// The layout of `rect` for a picture of that size and margins; false when
// there is nothing to draw.
bool layOut(const Rect& rect, const Vec2i& picture, const FrameEdges& margins, int scaleType, SliceLayout& m) {
    const float x = rect.getLeft(), y = rect.getTop(), w = rect.getSize().x, h = rect.getSize().y;
    if (picture.x <= 0 || picture.y <= 0 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) ||
        !std::isfinite(h))
        return false;
    const float fw = static_cast<float>(picture.x), fh = static_cast<float>(picture.y);
    const float mT = static_cast<float>(margins.top), mB = static_cast<float>(margins.bottom);
    const float mL = static_cast<float>(margins.left), mR = static_cast<float>(margins.right);

    const float cx = fw - mL - mR, cy = fh - mT - mB;
    const float U[4] = {0.0f, mL / fw, 1.0f - mR / fw, 1.0f};
    const float V[4] = {1.0f, 1.0f - mT / fh, mB / fh, 0.0f};
    const float X[4] = {x, x + mL, x + w - mR, x + w};
    const float Y[4] = {y, y + mT, y + h - mB, y + h};
    for (int i = 0; i < 4; ++i) m.X[i] = X[i], m.Y[i] = Y[i], m.U[i] = U[i], m.V[i] = V[i];
    m.uL = U[1], m.uR = U[2], m.vT = V[1], m.vB = V[2];

    const float innerW = w - mL - mR, innerH = h - mT - mB;
    m.nx = tileCount(innerW, cx), m.ny = tileCount(innerH, cy);
    m.stretch = scaleType <= 3 || !(Vec2(cx, cy) != Vec2(0.0f, 0.0f));
    if (!m.stretch) return tileGrid(m, cx, cy, innerW, innerH, scaleType);
    m.nx = m.ny = 2.0f;
    m.grid = {{m.point(1, 1).first, m.point(1, 2).first}, {m.point(2, 1).first, m.point(2, 2).first}};
    return true;
}

// The middle tiles, row by row, each row opened and closed by a repeated vertex.
void writeMiddle(const SliceLayout& m, StripWriter& strip) {
    const int K = m.K;
    for (int r = 0; r < m.M; ++r) {
        strip.add(m.grid[r][0], Vec2(m.uL, m.vT));
        for (int c = 0; c < K; ++c) {
            strip.add(m.grid[r][c], Vec2(m.uL, m.vT));
            strip.add(m.grid[r + 1][c], Vec2(m.uL, m.vb(r)));
            strip.add(m.grid[r][c + 1], Vec2(m.ub(c), m.vT));
            strip.add(m.grid[r + 1][c + 1], Vec2(m.ub(c), m.vb(r)));
        }
        strip.add(m.grid[r + 1][K], Vec2(m.ub(K - 1), m.vb(r)));
    }
}

// The bands along the four sides, joined by repeated corner vertices.
void writeBands(const SliceLayout& m, StripWriter& strip) {
    const int K = m.K, M = m.M, nc = K + 1, L = M;  // columns of grid points; the last grid row
    auto ref = [&](int r, int c) {
        const auto p = m.point(r, c);
        strip.add(p.first, p.second);
    };
    ref(2, 1);
    // Bottom band.
    for (int c = 0; c < K; ++c) {
        strip.add(m.grid[L][c], Vec2(m.uL, m.vB));
        strip.add(m.grid[L][c].x, m.Y[3], m.uL, 0.0f);
        strip.add(m.grid[L][c + 1], Vec2(m.ub(c), m.vB));
        strip.add(m.grid[L][c + 1].x, m.Y[3], m.ub(c), 0.0f);
    }
    ref(3, 3), ref(3, 3), ref(0, 1);
    // Top band.
    for (int c = 0; c < K; ++c) {
        strip.add(m.grid[0][c].x, m.Y[0], m.uL, 1.0f);
        strip.add(m.grid[0][c], Vec2(m.uL, m.vT));
        strip.add(m.grid[0][c + 1].x, m.Y[0], m.ub(c), 1.0f);
        strip.add(m.grid[0][c + 1], Vec2(m.ub(c), m.vT));
    }
    ref(0, 3), ref(1, 3), ref(1, 3);
    // Right band.
    for (int r = 0; r < M; ++r) {
        strip.add(m.grid[r][nc - 1], Vec2(m.uR, m.vT));
        strip.add(m.X[3], m.grid[r][nc - 1].y, 1.0f, m.vT);
        strip.add(m.grid[r + 1][nc - 1], Vec2(m.uR, m.vb(r)));
        strip.add(m.X[3], m.grid[r + 1][nc - 1].y, 1.0f, m.vb(r));
    }
    ref(3, 3), ref(3, 3), ref(0, 0), ref(0, 0), ref(0, 1);
    // Left band.
    for (int r = 0; r < M; ++r) {
        strip.add(m.X[0], m.grid[r][0].y, 0.0f, m.vT);
        strip.add(m.grid[r][0], Vec2(m.uL, m.vT));
        strip.add(m.X[0], m.grid[r + 1][0].y, 0.0f, m.vb(r));
        strip.add(m.grid[r + 1][0], Vec2(m.uL, m.vb(r)));
    }
    ref(3, 0), ref(3, 1);
}

}  // namespace

void NineSliceMesh::build(const Rect& rect, const Vec2i& picture, const FrameEdges& margins, int scaleType,
                          std::vector<float>& out) {
    out.clear();
    SliceLayout m;
    if (!layOut(rect, picture, margins, scaleType, m)) return;
    const int count = m.stretch ? 34 : m.M * (2 + 4 * m.K) + 8 * m.K + 8 * m.M + 14;
    out.assign(static_cast<size_t>(count) * 6, 0.0f);
    StripWriter strip(out);
    if (m.stretch) {
        for (const auto& rc : {std::make_pair(1, 1), std::make_pair(1, 2), std::make_pair(2, 1), std::make_pair(2, 2)}) {
            const auto p = m.point(rc.first, rc.second);
            strip.add(p.first, p.second);
        }
    } else {
        writeMiddle(m, strip);
    }
    writeBands(m, strip);
}

}  // namespace Core
}  // namespace Quorvane
