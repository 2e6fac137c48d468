// ringunwrap: unrolls a picture around its centre into a rectangle.
//
// Column x of the result stands for an angle (W - 1 columns make a full
// turn), row y for a distance from the centre. Each result pixel samples the
// source bilinearly at that angle and distance and lands turned by half a
// turn: result (x, y) is stored at destination column W - 1 - x of row
// H - 1 - y. Source positions can wrap around the picture; positions still
// outside leave the destination pixel as it was.
#include "ringunwrap.h"

#include <math.h>

#include "bilinear.h"
#include "fmod33.h"
#include "wrap.h"

namespace {

struct Frame {
    int16_t width, height, pitch;
    float radiusScale, angleStep, angleOffset, radiusOffset;
    float cx, cy, lastCol, lastRow, rowLimit;
    bool wrap;
    // The tables stay where they were built: a copy would be a block move
    // of 864 bytes each, which compilers may make a call to memcpy.
    const planefx::WrapAxis *wrapX, *wrapY;
};

// The sines and cosines depend only on the column, the distance only on the
// row; columns are taken in blocks whose angles fit on the stack.
constexpr int kColumnBlock = 512;

// Result rows y0 <= y < y1 over result columns x0 <= x < x1.
void unwrap_block(const Polar2CartesianParams& p, const Frame& f, int16_t x0, int16_t x1, int16_t y0, int16_t y1) {
    double sinA[kColumnBlock], cosA[kColumnBlock];
    for (int16_t x = x0; x < x1; ++x) {
        const float theta = (static_cast<float>(x) + f.angleOffset) / f.angleStep;
        sinA[x - x0] = sin(static_cast<double>(theta));
        cosA[x - x0] = cos(static_cast<double>(theta));
    }
    const int32_t pitch = f.pitch;
    // The positions depend on no plane's bytes, so samples can wait in the
    // queue even where planes overlap: they are still read in order.
    planefx::SampleQueue queue = planefx::sample_queue(p.srcRed, p.srcGreen, p.srcBlue, p.dstRed, p.dstGreen, p.dstBlue,
                                                       planefx::SampleQueue::kSize);
    for (int16_t y = y0; y < y1; ++y) {
        float rho = f.radiusScale * (static_cast<float>(y) + f.radiusOffset);
        if (rho < 0.0f) rho = 0.0f - rho;  // negative distances fold to their magnitude
        const int32_t rowStart = static_cast<int32_t>(f.height - 1 - y) * pitch + (f.width - 1);
        for (int16_t x = x0; x < x1; ++x) {
            float sx = planefx::fma_to_single(rho, sinA[x - x0], f.cx);
            float sy = planefx::fma_to_single(rho, cosA[x - x0], f.cy);
            if (!isfinite(sx) || !isfinite(sy)) continue;
            // Rows are admitted up to H (a row in (H - 1, H] samples the
            // last row), columns only up to W - 1. A column outside skips
            // the pixel whatever the row's wrap gives, so that is left out.
            if (f.wrap && !planefx::wrap_coordinate(*f.wrapX, sx)) continue;
            if (sx < 0.0f || sx > f.lastCol) continue;
            if (f.wrap && !planefx::wrap_coordinate(*f.wrapY, sy)) continue;
            if (sy < 0.0f || sy > f.rowLimit) continue;

            const int32_t ix = static_cast<int32_t>(sx);
            int32_t iy = static_cast<int32_t>(sy);
            if (iy > f.height - 1) iy = f.height - 1;
            queue.push({iy * pitch + ix, sx < f.lastCol ? 1 : 0, sy < f.lastRow ? pitch : 0, planefx::fmod33(sx),
                        planefx::fmod33(sy), planefx::bilinear_plain_is_exact(sx, sy)},
                       rowStart - x);
        }
    }
    queue.flush();
}

// True when no destination plane shares a byte with any other plane, so the
// order in which result pixels are computed cannot show in the result.
bool planes_apart(const Polar2CartesianParams& p) {
    const uintptr_t bytes = static_cast<uintptr_t>(p.height - 1) * static_cast<uintptr_t>(p.pitch) + p.width;
    const uintptr_t start[6] = {reinterpret_cast<uintptr_t>(p.dstRed),   reinterpret_cast<uintptr_t>(p.dstGreen),
                                reinterpret_cast<uintptr_t>(p.dstBlue),  reinterpret_cast<uintptr_t>(p.srcRed),
                                reinterpret_cast<uintptr_t>(p.srcGreen), reinterpret_cast<uintptr_t>(p.srcBlue)};
    for (int d = 0; d < 3; ++d)
        for (int o = 0; o < 6; ++o)
            if (o != d && start[d] < start[o] + bytes && start[o] < start[d] + bytes) return false;
    return true;
}

}  // namespace

void iPolar2Cartesian0(Polar2CartesianParams* params) {
    const Polar2CartesianParams p = *params;  // see lensshift: keeps fields in registers
    const int16_t W = p.width, H = p.height;
    if (W <= 0 || H <= 0) return;

    Frame f;
    f.width = W;
    f.height = H;
    f.pitch = p.pitch;
    // A zoom of 0 (of either sign) counts as 1.
    const float k = p.zoom == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(p.zoom));
    f.radiusScale = static_cast<float>(static_cast<double>(k) * 0.8);
    // W - 1 columns span a full turn; 2 pi is taken as 6.283185307179586.
    f.angleStep = static_cast<float>(static_cast<double>(static_cast<float>(W - 1)) / 6.283185307179586);
    f.angleOffset = p.angleOffset;
    f.radiusOffset = p.radiusOffset;
    f.cx = static_cast<float>(static_cast<double>(static_cast<float>(W) / 2.0f) - 0.5);
    f.cy = static_cast<float>(static_cast<double>(static_cast<float>(H) / 2.0f) - 0.5);
    f.lastCol = static_cast<float>(W - 1);
    f.lastRow = static_cast<float>(H - 1);
    f.rowLimit = f.lastRow + 1.0f;
    f.wrap = p.wrap != 0;
    // The period is N - 1.2 in double precision and the upper loop runs
    // while s > N - 0.1 (strictly).
    const planefx::WrapAxis wrapX = planefx::wrap_axis(W - 1.2, W - 0.1, false);
    const planefx::WrapAxis wrapY = planefx::wrap_axis(H - 1.2, H - 0.1, false);
    f.wrapX = &wrapX;
    f.wrapY = &wrapY;

    if (planes_apart(p)) {
        for (int32_t x0 = 0; x0 < W; x0 += kColumnBlock) {
            const int32_t x1 = x0 + kColumnBlock < W ? x0 + kColumnBlock : W;
            unwrap_block(p, f, static_cast<int16_t>(x0), static_cast<int16_t>(x1), 0, H);
        }
    } else {
        // Overlapping planes: keep the literal order, row after row.
        for (int16_t y = 0; y < H; ++y)
            for (int32_t x0 = 0; x0 < W; x0 += kColumnBlock) {
                const int32_t x1 = x0 + kColumnBlock < W ? x0 + kColumnBlock : W;
                unwrap_block(p, f, static_cast<int16_t>(x0), static_cast<int16_t>(x1), y, static_cast<int16_t>(y + 1));
            }
    }
}
