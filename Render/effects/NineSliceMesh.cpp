#include "effects/NineSliceMesh.h"
#include "foundation/Numbers.h"

#include <cmath>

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

}  // namespace

void NineSliceMesh::build(const Rect& rect, const Vec2i& picture, const FrameEdges& margins, int scaleType,
                          std::vector<float>& out) {
    out.clear();
    const float x = rect.getLeft(), y = rect.getTop(), w = rect.getSize().x, h = rect.getSize().y;
    if (picture.x <= 0 || picture.y <= 0 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) ||
        !std::isfinite(h))
        return;
    const float fw = static_cast<float>(picture.x), fh = static_cast<float>(picture.y);
    const float mT = static_cast<float>(margins.top), mB = static_cast<float>(margins.bottom);
    const float mL = static_cast<float>(margins.left), mR = static_cast<float>(margins.right);

    float cx = fw - mL - mR, cy = fh - mT - mB;
    const float U[4] = {0.0f, mL / fw, 1.0f - mR / fw, 1.0f};
    const float V[4] = {1.0f, 1.0f - mT / fh, mB / fh, 0.0f};
    const float X[4] = {x, x + mL, x + w - mR, x + w};
    const float Y[4] = {y, y + mT, y + h - mB, y + h};
    const float uL = U[1], uR = U[2], vT = V[1], vB = V[2];
    auto P = [&](int r, int c) { return std::make_pair(Vec2(X[c], Y[r]), Vec2(U[c], V[r])); };

    const float innerW = w - mL - mR, innerH = h - mT - mB;
    float nx = tileCount(innerW, cx), ny = tileCount(innerH, cy);

    const bool stretch = scaleType <= 3 || !(Vec2(cx, cy) != Vec2(0.0f, 0.0f));
    std::vector<std::vector<Vec2>> grid;
    int K = 1, M = 1;
    if (stretch) {
        nx = ny = 2.0f;
        grid = {{P(1, 1).first, P(1, 2).first}, {P(2, 1).first, P(2, 2).first}};
    } else {
        // An axis with no whole middle tile gets one hair-thin tile, so that
        // every layout has at least one row and column of tiles.
        if (scaleType == kTileAcross) {
            if (nx <= 1.0f) cx = 0.0001f, nx = 2.0f;
            ny = 2.0f;
        } else if (scaleType == kTileDown) {
            if (ny <= 1.0f) cy = 0.0001f, ny = 2.0f;
            nx = 2.0f;
        } else {
            if (nx <= 1.0f) cx = 0.0001f, nx = 2.0f;
            if (ny <= 1.0f) cy = 0.0001f, ny = 2.0f;
        }
        if (!std::isfinite(nx) || !std::isfinite(ny)) return;
        const int columns = pointCount(nx), rows = pointCount(ny);
        grid.assign(static_cast<size_t>(rows), std::vector<Vec2>(static_cast<size_t>(columns)));
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) {
                const float dx =
                    (scaleType == kTileDown && i == 1) || nx - i < 1.0f ? innerW : cx * static_cast<float>(i);
                const float dy =
                    (scaleType == kTileAcross && j == 1) || ny - j < 1.0f ? innerH : cy * static_cast<float>(j);
                grid[j][i] = Vec2(X[1] + dx, Y[1] + dy);
            }
        K = columns - 1;
        M = rows - 1;
    }
    const int nc = K + 1, L = M;  // columns of grid points; the last grid row
    auto ub = [&](int c) {
        const float rest = nx - 1.0f - static_cast<float>(c);
        return rest < 1.0f ? uL + rest * (uR - uL) : uR;
    };
    auto vb = [&](int r) {
        const float rest = ny - 1.0f - static_cast<float>(r);
        return rest < 1.0f ? vT - rest * (vT - vB) : vB;
    };

    const int count = stretch ? 34 : M * (2 + 4 * K) + 8 * K + 8 * M + 14;
    out.assign(static_cast<size_t>(count) * 6, 0.0f);
    StripWriter strip(out);
    auto ref = [&](int r, int c) {
        const auto p = P(r, c);
        strip.add(p.first, p.second);
    };

    // Middle tiles, row by row, each row opened and closed by a repeated vertex.
    if (stretch) {
        ref(1, 1), ref(1, 2), ref(2, 1), ref(2, 2);
    } else {
        for (int r = 0; r < M; ++r) {
            strip.add(grid[r][0], Vec2(uL, vT));
            for (int c = 0; c < K; ++c) {
                strip.add(grid[r][c], Vec2(uL, vT));
                strip.add(grid[r + 1][c], Vec2(uL, vb(r)));
                strip.add(grid[r][c + 1], Vec2(ub(c), vT));
                strip.add(grid[r + 1][c + 1], Vec2(ub(c), vb(r)));
            }
            strip.add(grid[r + 1][K], Vec2(ub(K - 1), vb(r)));
        }
    }
    ref(2, 1);
    // Bottom band.
    for (int c = 0; c < K; ++c) {
        strip.add(grid[L][c], Vec2(uL, vB));
        strip.add(grid[L][c].x, Y[3], uL, 0.0f);
        strip.add(grid[L][c + 1], Vec2(ub(c), vB));
        strip.add(grid[L][c + 1].x, Y[3], ub(c), 0.0f);
    }
    ref(3, 3), ref(3, 3), ref(0, 1);
    // Top band.
    for (int c = 0; c < K; ++c) {
        strip.add(grid[0][c].x, Y[0], uL, 1.0f);
        strip.add(grid[0][c], Vec2(uL, vT));
        strip.add(grid[0][c + 1].x, Y[0], ub(c), 1.0f);
        strip.add(grid[0][c + 1], Vec2(ub(c), vT));
    }
    ref(0, 3), ref(1, 3), ref(1, 3);
    // Right band.
    for (int r = 0; r < M; ++r) {
        strip.add(grid[r][nc - 1], Vec2(uR, vT));
        strip.add(X[3], grid[r][nc - 1].y, 1.0f, vT);
        strip.add(grid[r + 1][nc - 1], Vec2(uR, vb(r)));
        strip.add(X[3], grid[r + 1][nc - 1].y, 1.0f, vb(r));
    }
    ref(3, 3), ref(3, 3), ref(0, 0), ref(0, 0), ref(0, 1);
    // Left band.
    for (int r = 0; r < M; ++r) {
        strip.add(X[0], grid[r][0].y, 0.0f, vT);
        strip.add(grid[r][0], Vec2(uL, vT));
        strip.add(X[0], grid[r + 1][0].y, 0.0f, vb(r));
        strip.add(grid[r + 1][0], Vec2(uL, vb(r)));
    }
    ref(3, 0), ref(3, 1);
}

}  // namespace Core
}  // namespace Quorvane
