/*
 * Enlarges an 8-bit image with interleaved bands by Lanczos 3, one axis at a time. For each axis,
 * makeAxis lists the source positions and weights that every output position blends.
 * lanczos3Enlarge applies the horizontal list into float rows, then blends those rows vertically
 * and rounds to bytes.
 */
#include "library/import/detail.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kivara::library::detail {

namespace {

constexpr int kTaps = 6;  // Lanczos 3 spans three source pixels each side.

double lanczos3(double x) {
  // The formula below would divide zero by zero here.
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct AxisFilter {
  std::vector<int> index;      // kTaps source indices per output pixel, clamped
  std::vector<float> weight;   // kTaps weights per output pixel, summing to 1
};

// The kernel keeps its width whatever the step, so this suits enlarging only; both lengths must be
// at least 1.
AxisFilter makeAxis(int srcLen, int dstLen) {
  AxisFilter f;
  f.index.resize(size_t(dstLen) * kTaps);
  f.weight.resize(size_t(dstLen) * kTaps);
  const double step = double(srcLen) / double(dstLen);
  for (int o = 0; o < dstLen; ++o) {
    // Aligns pixel centres, not corners. From 2 to 4 pixels, output 0 has centre -0.25 and first
    // -3, so its taps -3 to 2 clamp to 0, 0, 0, 0, 1, 1. Truncating instead of floor would start
    // at -2 and miss a tap.
    const double centre = (o + 0.5) * step - 0.5;
    const int first = int(std::floor(centre)) - 2;
    double w[kTaps];
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) {
      w[k] = lanczos3(centre - (first + k));
      sum += w[k];
    }
    for (int k = 0; k < kTaps; ++k) {
      // Only the index is clamped; the weight keeps its true distance, so the edge pixel counts as
      // repeated outwards.
      f.index[size_t(o) * kTaps + k] = std::clamp(first + k, 0, srcLen - 1);
      // Dividing by the sum keeps a flat area at its exact level.
      f.weight[size_t(o) * kTaps + k] = float(w[k] / sum);
    }
  }
  return f;
}

}  // namespace

std::vector<std::uint8_t> lanczos3Enlarge(const std::uint8_t* src, int sw, int sh, int bands, int dw,
                                          int dh) {
  if (sw < 1 || sh < 1 || bands < 1 || dw < sw || dh < sh) {
    throw std::invalid_argument("lanczos3Enlarge: target must be at least the source size");
  }
  const AxisFilter fx = makeAxis(sw, dw);
  const AxisFilter fy = makeAxis(sh, dh);

  // Rows first: the source has fewer rows than the result, so the wide pass runs
  // on as few lines as possible. Kept in float so only the final value is rounded.
  std::vector<float> rows(size_t(sh) * dw * bands);
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* in = src + size_t(y) * sw * bands;
    float* out = rows.data() + size_t(y) * dw * bands;
    for (int x = 0; x < dw; ++x) {
      const int* idx = &fx.index[size_t(x) * kTaps];
      const float* w = &fx.weight[size_t(x) * kTaps];
      for (int b = 0; b < bands; ++b) {
        float acc = 0.0f;
        for (int k = 0; k < kTaps; ++k) acc += w[k] * in[size_t(idx[k]) * bands + b];
        out[size_t(x) * bands + b] = acc;
      }
    }
  }

  std::vector<std::uint8_t> result(size_t(dh) * dw * bands);
  const size_t rowLen = size_t(dw) * bands;
  std::vector<float> acc(rowLen);
  for (int y = 0; y < dh; ++y) {
    const int* idx = &fy.index[size_t(y) * kTaps];
    const float* w = &fy.weight[size_t(y) * kTaps];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < kTaps; ++k) {
      const float* line = rows.data() + size_t(idx[k]) * rowLen;
      const float wk = w[k];
      for (size_t i = 0; i < rowLen; ++i) acc[i] += wk * line[i];
    }
    std::uint8_t* out = result.data() + size_t(y) * rowLen;
    // Negative weights can overshoot at sharp edges, so clamp before narrowing: 260 would
    // otherwise wrap to 4.
    for (size_t i = 0; i < rowLen; ++i) out[i] = std::uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
  }
  return result;
}

}  // namespace kivara::library::detail
