/*
 * Checks detail::lanczos3Enlarge against a slow but simple calculation of the same filter in
 * double precision. Random images of several shapes go through both, and the results may differ by
 * one level at most. A second test covers flat colour and the refusal to shrink.
 */
#include "library/import/detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace kivara::library {
namespace {

// The textbook definition, evaluated directly in double for every output pixel:
// a 2-D sum over all source pixels of L(dx)·L(dy), each axis normalised, sample
// centres aligned, edges extended by repeating the border pixel.
double lanczos3(double x) {
  // The formula below would divide zero by zero here; its limit is 1.
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

std::vector<std::uint8_t> reference(const std::vector<std::uint8_t>& src, int sw, int sh, int bands, int dw, int dh) {
  auto weights = [](int srcLen, int dstLen, int o) {
    std::vector<double> w(size_t(srcLen), 0.0);
    // Going from 5 to 400 pixels, output 0 has its centre at 0.5 * 5 / 400 - 0.5 = -0.49375, just
    // outside the first source pixel's centre.
    const double centre = (o + 0.5) * srcLen / dstLen - 0.5;
    double sum = 0;
    for (int i = int(std::floor(centre)) - 3; i <= int(std::floor(centre)) + 3; ++i) {
      const double k = lanczos3(centre - i);
      // Positions beyond the edge add their weight to the border pixel, which equals repeating it.
      // For the centre -0.49375 the loop runs from -4 to 2, and -4 to -1 all land on pixel 0.
      w[size_t(std::clamp(i, 0, srcLen - 1))] += k;
      sum += k;
    }
    // The sampled weights do not add up to exactly 1; without this, flat areas would change
    // brightness.
    for (double& v : w) v /= sum;
    return w;
  };
  std::vector<std::uint8_t> out(size_t(dw) * dh * bands);
  for (int y = 0; y < dh; ++y) {
    const std::vector<double> wy = weights(sh, dh, y);
    for (int x = 0; x < dw; ++x) {
      const std::vector<double> wx = weights(sw, dw, x);
      for (int b = 0; b < bands; ++b) {
        double acc = 0;
        for (int j = 0; j < sh; ++j) {
          for (int i = 0; i < sw; ++i) acc += wy[size_t(j)] * wx[size_t(i)] * src[(size_t(j) * sw + i) * bands + b];
        }
        // The filter has negative lobes, so sums can fall below 0 or rise above 255 near sharp
        // edges and must be clamped before narrowing.
        out[(size_t(y) * dw + x) * bands + b] = std::uint8_t(std::clamp(std::lround(acc), 0L, 255L));
      }
    }
  }
  return out;
}

TEST(Lanczos3Enlarge, MatchesTheDirectDefinition) {
  struct Case {
    int sw, sh, bands, dw, dh;
  };
  // Includes a single pixel, one side left unchanged, growth by just one row, and 1, 3 and 4
  // bands.
  const Case cases[] = {
      {1, 1, 3, 40, 40}, {5, 3, 3, 400, 240}, {7, 7, 1, 61, 61}, {13, 2, 4, 400, 61}, {3, 9, 3, 3, 400}, {9, 9, 3, 9, 10},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh);
    std::vector<std::uint8_t> src(size_t(c.sw) * c.sh * c.bands);
    for (auto& v : src) v = std::uint8_t(rng() & 0xFF);
    const auto got = detail::lanczos3Enlarge(src.data(), c.sw, c.sh, c.bands, c.dw, c.dh);
    const auto want = reference(src, c.sw, c.sh, c.bands, c.dw, c.dh);
    // Must stop the test on a mismatch, because the loop below indexes both buffers by got's size.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    EXPECT_LE(worst, 1);
  }
}

TEST(Lanczos3Enlarge, KeepsFlatAreasExactAndRefusesToShrink) {
  const std::vector<std::uint8_t> flat(6 * 4 * 3, 173);
  // The two sides grow by different factors, 400 / 6 and 266 / 4, so many different sets of
  // weights must each keep 173.
  const auto grown = detail::lanczos3Enlarge(flat.data(), 6, 4, 3, 400, 266);
  for (std::uint8_t v : grown) ASSERT_EQ(v, 173);
  // Only the width shrinks, from 6 to 5, while the height stays at 4: one smaller side is enough
  // for a refusal.
  EXPECT_THROW(detail::lanczos3Enlarge(flat.data(), 6, 4, 3, 5, 4), std::invalid_argument);
}

}  // namespace
}  // namespace kivara::library
