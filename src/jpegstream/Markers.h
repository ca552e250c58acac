// JPEG's marker codes (the byte after 0xFF) and the zigzag order of a
// block's coefficients: the one place either is spelled out.
#pragma once

#include <array>
#include <cstdint>

namespace jpegstream {

enum Marker : uint8_t {
    TEM = 0x01,
    SOF0 = 0xC0, SOF1 = 0xC1, SOF2 = 0xC2, SOF3 = 0xC3, DHT = 0xC4, SOF5 = 0xC5, SOF6 = 0xC6, SOF7 = 0xC7,
    JPG = 0xC8, SOF9 = 0xC9, SOF10 = 0xCA, SOF11 = 0xCB, DAC = 0xCC, SOF13 = 0xCD, SOF14 = 0xCE, SOF15 = 0xCF,
    RST0 = 0xD0, RST7 = 0xD7, SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DQT = 0xDB, DNL = 0xDC, DRI = 0xDD,
    DHP = 0xDE, EXP = 0xDF, APP0 = 0xE0, APP15 = 0xEF, JPG0 = 0xF0, JPG13 = 0xFD, COM = 0xFE,
};

// Restart markers carry no length and count 0 to 7 over and over.
constexpr bool IsRestart(uint8_t code)
{
    return code >= RST0 && code <= RST7;
}

constexpr uint8_t RestartMarker(int64_t index)
{
    return static_cast<uint8_t>(RST0 + (index & 7));
}

constexpr bool IsApplication(uint8_t code)
{
    return code >= APP0 && code <= APP15;
}

// One block's quantised DCT coefficients in natural (row-major) order, as
// libjpeg's JBLOCK.
using Coefficient = int16_t;   // libjpeg's JCOEF
using Block = std::array<Coefficient, 64>;

// The zigzag sequence: natural (row-major) position of the k-th
// coefficient. Entries 64 to 79 repeat the last position, as libjpeg's
// table does, so that a run that overshoots the block lands where libjpeg
// puts it.
inline constexpr std::array<uint8_t, 80> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

}  // namespace jpegstream
