/*
 * Geometry and filters over TextMask coverage planes, each a rectangle of bytes at a left/top
 * offset in raster coordinates. Turn rotates a mask by mapping each output pixel back onto the
 * source, sampling bilinearly inside the box that TurnedBox computes. Blur runs three box passes
 * along rows, transposes the plane, and repeats, so the plane grows on every side. Union and
 * Repeat combine coverage by taking the larger value at each pixel. TileCentres lays out the
 * staggered, turned grid whose points Repeat then stamps the mask onto, refusing grids beyond
 * kMostTiles copies.
 */
#include "MaskTransforms.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace watermark {

namespace {

// A repeat that would need more copies than this is refused: a mark that
// small over a picture that large is no pattern anyone reads.
constexpr int64_t kMostTiles = 4'000'000;

int Clamped(double value)
{
    // Clamped to half the int range, so a later right - left or ceil - floor width cannot
    // overflow; 2e9 becomes 1073741823.
    return int(std::clamp(value, double(INT32_MIN / 2), double(INT32_MAX / 2)));
}

uint8_t At(const TextMask& mask, int x, int y)
{
    // Reads outside the mask give 0, so bilinear samples fade out at the mask's edges.
    if (x < 0 || y < 0 || x >= mask.width || y >= mask.height) return 0;
    return mask.coverage[size_t(y) * size_t(mask.width) + size_t(x)];
}

// One box pass along the rows of a plane `width` wide: each value becomes
// the mean of the 2 reach + 1 around it, and the rows grow `reach` either way.
std::vector<uint8_t> BoxRows(const std::vector<uint8_t>& plane, int width, int height, int reach, int& grownWidth)
{
    grownWidth = width + 2 * reach;
    const int window = 2 * reach + 1;
    std::vector<uint8_t> out(size_t(grownWidth) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = plane.data() + size_t(y) * size_t(width);
        uint8_t* target = out.data() + size_t(y) * size_t(grownWidth);
        int sum = 0;
        // Output x covers inputs x - 2 reach .. x.
        for (int x = 0; x < grownWidth; ++x) {
            if (x < width) sum += row[x];
            if (x - window >= 0 && x - window < width) sum -= row[x - window];
            // Adding half the window rounds the mean. For example, reach 1 over the row [0,255,0]
            // gives the grown row [0,85,85,85,0].
            target[x] = uint8_t((sum + window / 2) / window);
        }
    }
    return out;
}

std::vector<uint8_t> Transposed(const std::vector<uint8_t>& plane, int width, int height)
{
    std::vector<uint8_t> out(plane.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out[size_t(x) * size_t(height) + size_t(y)] = plane[size_t(y) * size_t(width) + size_t(x)];
    return out;
}

}  // namespace

picture::PixelRect TurnedBox(const picture::PixelRect& rect, double degrees, Centre centre)
{
    const double radians = degrees * std::numbers::pi / 180;
    const double c = std::cos(radians), s = std::sin(radians);
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    // Corners are taken at left+width and top+height, the outer edges, not the last pixel.
    for (const double cx : {double(rect.left), double(rect.left) + rect.width}) {
        for (const double cy : {double(rect.top), double(rect.top) + rect.height}) {
            const double dx = cx - centre.x, dy = cy - centre.y;
            // A standard rotation; with y running down, a positive angle turns clockwise on
            // screen.
            const double x = centre.x + dx * c - dy * s, y = centre.y + dx * s + dy * c;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    }
    // floor and ceil make the box hold every turned corner.
    const int left = Clamped(std::floor(minX)), top = Clamped(std::floor(minY));
    return {left, top, Clamped(std::ceil(maxX)) - left, Clamped(std::ceil(maxY)) - top};
}

TextMask Turn(const TextMask& mask, double degrees, Centre centre)
{
    // fmod is 0 for every multiple of 360, negative ones included, so those angles return the mask
    // unchanged.
    if (mask.empty() || std::fmod(degrees, 360.0) == 0) return mask;
    const double radians = degrees * std::numbers::pi / 180;
    const double c = std::cos(radians), s = std::sin(radians);
    const picture::PixelRect box = TurnedBox({mask.left, mask.top, mask.width, mask.height}, degrees, centre);
    TextMask turned{box.left, box.top, box.width, box.height, {}};
    turned.coverage.assign(size_t(turned.width) * size_t(turned.height), 0);
    for (int y = 0; y < turned.height; ++y) {
        for (int x = 0; x < turned.width; ++x) {
            // The pixel's centre turned back onto the mask.
            const double px = turned.left + x + 0.5 - centre.x, py = turned.top + y + 0.5 - centre.y;
            // The inverse rotation takes the output pixel's centre back to source space; the -0.5
            // turns a centre back into a sample index.
            const double u = centre.x + px * c + py * s - 0.5 - mask.left;
            const double v = centre.y - px * s + py * c - 0.5 - mask.top;
            const double fu = std::floor(u), fv = std::floor(v);
            // Skips samples whose 2x2 neighbourhood lies wholly outside the mask; fu = -1 still
            // reaches column 0.
            if (fu < -1 || fv < -1 || fu >= mask.width || fv >= mask.height) continue;
            const int x0 = int(fu), y0 = int(fv);
            const double ax = u - fu, ay = v - fv;
            const double top = At(mask, x0, y0) * (1 - ax) + At(mask, x0 + 1, y0) * ax;
            const double bottom = At(mask, x0, y0 + 1) * (1 - ax) + At(mask, x0 + 1, y0 + 1) * ax;
            turned.coverage[size_t(y) * size_t(turned.width) + size_t(x)] =
                uint8_t(std::lround(top * (1 - ay) + bottom * ay));
        }
    }
    return turned;
}

TextMask Blur(const TextMask& mask, int radius)
{
    if (mask.empty() || radius <= 0) return mask;
    // Three passes each grow the plane by reach, so the total spread is about the radius. For
    // example, radius 6 gives reach 2, and radius 1 gives reach 1.
    const int reach = std::max(1, (radius + 2) / 3);
    std::vector<uint8_t> plane = mask.coverage;
    int width = mask.width, height = mask.height;
    for (int axis = 0; axis < 2; ++axis) {
        // BoxRows updates width through its reference argument after each pass.
        for (int pass = 0; pass < 3; ++pass) plane = BoxRows(plane, width, height, reach, width);
        plane = Transposed(plane, width, height);
        // After the second axis the plane is transposed back, so width and height again run as in
        // the mask.
        std::swap(width, height);
    }
    // The plane grew 3 x reach on each side, so the corner moves back by that much.
    return TextMask{mask.left - 3 * reach, mask.top - 3 * reach, width, height, std::move(plane)};
}

TextMask Union(const TextMask& a, const TextMask& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.left, b.left), top = std::min(a.top, b.top);
    TextMask joined{left, top, std::max(a.left + a.width, b.left + b.width) - left,
                    std::max(a.top + a.height, b.top + b.height) - top, {}};
    joined.coverage.assign(size_t(joined.width) * size_t(joined.height), 0);
    for (const TextMask* part : {&a, &b}) {
        for (int y = 0; y < part->height; ++y) {
            const uint8_t* row = part->coverage.data() + size_t(y) * size_t(part->width);
            uint8_t* target = joined.coverage.data() + size_t(part->top - top + y) * size_t(joined.width) +
                              size_t(part->left - left);
            // Where the two rectangles overlap, each pixel keeps the larger coverage.
            for (int x = 0; x < part->width; ++x) target[x] = std::max(target[x], row[x]);
        }
    }
    return joined;
}

std::vector<Centre> TileCentres(int width, int height, double stepX, double stepY, double degrees, double reach)
{
    stepX = std::max(stepX, 1.0), stepY = std::max(stepY, 1.0);
    // Half the diagonal plus reach covers every corner of the raster whatever the turn.
    const double radius = std::hypot(double(width), double(height)) / 2 + reach;
    const int64_t rows = int64_t(std::ceil(radius / stepY)) + 1, columns = int64_t(std::ceil(radius / stepX)) + 1;
    // Checked before allocating: rows and columns match the loops, including the extra column on
    // each side kept for the half-step stagger. For example, a 4000x3000 raster with 1-pixel steps
    // gives 5003 x 5005 copies and is refused.
    if ((2 * rows + 1) * (2 * columns + 3) > kMostTiles)
        throw rtl::Exception("The mark is too small to repeat over a picture this large; give it a larger size");
    const double radians = degrees * std::numbers::pi / 180;
    const double c = std::cos(radians), s = std::sin(radians);
    std::vector<Centre> centres;
    for (int64_t row = -rows; row <= rows; ++row) {
        for (int64_t column = -columns - 1; column <= columns + 1; ++column) {
            // In C++, -1 % 2 is -1, so odd rows on both sides of the centre are shifted.
            const double gx = double(column) * stepX + (row % 2 != 0 ? stepX / 2 : 0), gy = double(row) * stepY;
            const Centre at{width / 2.0 + gx * c - gy * s, height / 2.0 + gx * s + gy * c};
            // Only centres within reach of the raster are kept.
            if (at.x >= -reach && at.y >= -reach && at.x <= width + reach && at.y <= height + reach)
                centres.push_back(at);
        }
    }
    return centres;
}

TextMask Repeat(const TextMask& mask, Centre from, const std::vector<Centre>& to, const picture::PixelRect& area)
{
    // An empty mask or area gives an empty mask.
    if (mask.empty() || area.empty()) return {};
    TextMask all{area.left, area.top, area.width, area.height, {}};
    all.coverage.assign(size_t(area.width) * size_t(area.height), 0);
    for (const Centre& centre : to) {
        // Rounded the same way on both sides of zero, so that where the mark
        // was first drawn never moves the copies.
        const int64_t left = mask.left + int64_t(std::floor(centre.x - from.x + 0.5)) - area.left;
        const int64_t top = mask.top + int64_t(std::floor(centre.y - from.y + 0.5)) - area.top;
        // Copy ranges are clipped to the area in 64 bits, so far-off centres neither overflow nor
        // write outside it.
        const int64_t firstX = std::max<int64_t>(0, -left), lastX = std::min<int64_t>(mask.width, area.width - left);
        const int64_t firstY = std::max<int64_t>(0, -top), lastY = std::min<int64_t>(mask.height, area.height - top);
        for (int64_t y = firstY; y < lastY; ++y) {
            const uint8_t* row = mask.coverage.data() + size_t(y) * size_t(mask.width);
            uint8_t* target = all.coverage.data() + size_t(top + y) * size_t(area.width) + size_t(left);
            for (int64_t x = firstX; x < lastX; ++x) target[x] = std::max(target[x], row[x]);
        }
    }
    return all;
}

}  // namespace watermark
