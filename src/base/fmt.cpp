#include "base/fmt.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace wy {
namespace {

constexpr const char* kLowerHex = "0123456789abcdefx";
constexpr const char* kUpperHex = "0123456789ABCDEFX";
constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

// Runes outside Latin-1 that Go's unicode.IsPrint accepts: the categories L, M,
// N, P and S, as ranges. Generated from UnicodeData.txt of Unicode 15.0, the
// version Go's tables follow.
// clang-format off
constexpr uint16_t kPrint16[][2] = {
    {0x0100, 0x0377}, {0x037a, 0x037f}, {0x0384, 0x038a}, {0x038c, 0x038c}, {0x038e, 0x03a1},
    {0x03a3, 0x052f}, {0x0531, 0x0556}, {0x0559, 0x058a}, {0x058d, 0x058f}, {0x0591, 0x05c7},
    {0x05d0, 0x05ea}, {0x05ef, 0x05f4}, {0x0606, 0x061b}, {0x061d, 0x06dc}, {0x06de, 0x070d},
    {0x0710, 0x074a}, {0x074d, 0x07b1}, {0x07c0, 0x07fa}, {0x07fd, 0x082d}, {0x0830, 0x083e},
    {0x0840, 0x085b}, {0x085e, 0x085e}, {0x0860, 0x086a}, {0x0870, 0x088e}, {0x0898, 0x08e1},
    {0x08e3, 0x0983}, {0x0985, 0x098c}, {0x098f, 0x0990}, {0x0993, 0x09a8}, {0x09aa, 0x09b0},
    {0x09b2, 0x09b2}, {0x09b6, 0x09b9}, {0x09bc, 0x09c4}, {0x09c7, 0x09c8}, {0x09cb, 0x09ce},
    {0x09d7, 0x09d7}, {0x09dc, 0x09dd}, {0x09df, 0x09e3}, {0x09e6, 0x09fe}, {0x0a01, 0x0a03},
    {0x0a05, 0x0a0a}, {0x0a0f, 0x0a10}, {0x0a13, 0x0a28}, {0x0a2a, 0x0a30}, {0x0a32, 0x0a33},
    {0x0a35, 0x0a36}, {0x0a38, 0x0a39}, {0x0a3c, 0x0a3c}, {0x0a3e, 0x0a42}, {0x0a47, 0x0a48},
    {0x0a4b, 0x0a4d}, {0x0a51, 0x0a51}, {0x0a59, 0x0a5c}, {0x0a5e, 0x0a5e}, {0x0a66, 0x0a76},
    {0x0a81, 0x0a83}, {0x0a85, 0x0a8d}, {0x0a8f, 0x0a91}, {0x0a93, 0x0aa8}, {0x0aaa, 0x0ab0},
    {0x0ab2, 0x0ab3}, {0x0ab5, 0x0ab9}, {0x0abc, 0x0ac5}, {0x0ac7, 0x0ac9}, {0x0acb, 0x0acd},
    {0x0ad0, 0x0ad0}, {0x0ae0, 0x0ae3}, {0x0ae6, 0x0af1}, {0x0af9, 0x0aff}, {0x0b01, 0x0b03},
    {0x0b05, 0x0b0c}, {0x0b0f, 0x0b10}, {0x0b13, 0x0b28}, {0x0b2a, 0x0b30}, {0x0b32, 0x0b33},
    {0x0b35, 0x0b39}, {0x0b3c, 0x0b44}, {0x0b47, 0x0b48}, {0x0b4b, 0x0b4d}, {0x0b55, 0x0b57},
    {0x0b5c, 0x0b5d}, {0x0b5f, 0x0b63}, {0x0b66, 0x0b77}, {0x0b82, 0x0b83}, {0x0b85, 0x0b8a},
    {0x0b8e, 0x0b90}, {0x0b92, 0x0b95}, {0x0b99, 0x0b9a}, {0x0b9c, 0x0b9c}, {0x0b9e, 0x0b9f},
    {0x0ba3, 0x0ba4}, {0x0ba8, 0x0baa}, {0x0bae, 0x0bb9}, {0x0bbe, 0x0bc2}, {0x0bc6, 0x0bc8},
    {0x0bca, 0x0bcd}, {0x0bd0, 0x0bd0}, {0x0bd7, 0x0bd7}, {0x0be6, 0x0bfa}, {0x0c00, 0x0c0c},
    {0x0c0e, 0x0c10}, {0x0c12, 0x0c28}, {0x0c2a, 0x0c39}, {0x0c3c, 0x0c44}, {0x0c46, 0x0c48},
    {0x0c4a, 0x0c4d}, {0x0c55, 0x0c56}, {0x0c58, 0x0c5a}, {0x0c5d, 0x0c5d}, {0x0c60, 0x0c63},
    {0x0c66, 0x0c6f}, {0x0c77, 0x0c8c}, {0x0c8e, 0x0c90}, {0x0c92, 0x0ca8}, {0x0caa, 0x0cb3},
    {0x0cb5, 0x0cb9}, {0x0cbc, 0x0cc4}, {0x0cc6, 0x0cc8}, {0x0cca, 0x0ccd}, {0x0cd5, 0x0cd6},
    {0x0cdd, 0x0cde}, {0x0ce0, 0x0ce3}, {0x0ce6, 0x0cef}, {0x0cf1, 0x0cf3}, {0x0d00, 0x0d0c},
    {0x0d0e, 0x0d10}, {0x0d12, 0x0d44}, {0x0d46, 0x0d48}, {0x0d4a, 0x0d4f}, {0x0d54, 0x0d63},
    {0x0d66, 0x0d7f}, {0x0d81, 0x0d83}, {0x0d85, 0x0d96}, {0x0d9a, 0x0db1}, {0x0db3, 0x0dbb},
    {0x0dbd, 0x0dbd}, {0x0dc0, 0x0dc6}, {0x0dca, 0x0dca}, {0x0dcf, 0x0dd4}, {0x0dd6, 0x0dd6},
    {0x0dd8, 0x0ddf}, {0x0de6, 0x0def}, {0x0df2, 0x0df4}, {0x0e01, 0x0e3a}, {0x0e3f, 0x0e5b},
    {0x0e81, 0x0e82}, {0x0e84, 0x0e84}, {0x0e86, 0x0e8a}, {0x0e8c, 0x0ea3}, {0x0ea5, 0x0ea5},
    {0x0ea7, 0x0ebd}, {0x0ec0, 0x0ec4}, {0x0ec6, 0x0ec6}, {0x0ec8, 0x0ece}, {0x0ed0, 0x0ed9},
    {0x0edc, 0x0edf}, {0x0f00, 0x0f47}, {0x0f49, 0x0f6c}, {0x0f71, 0x0f97}, {0x0f99, 0x0fbc},
    {0x0fbe, 0x0fcc}, {0x0fce, 0x0fda}, {0x1000, 0x10c5}, {0x10c7, 0x10c7}, {0x10cd, 0x10cd},
    {0x10d0, 0x1248}, {0x124a, 0x124d}, {0x1250, 0x1256}, {0x1258, 0x1258}, {0x125a, 0x125d},
    {0x1260, 0x1288}, {0x128a, 0x128d}, {0x1290, 0x12b0}, {0x12b2, 0x12b5}, {0x12b8, 0x12be},
    {0x12c0, 0x12c0}, {0x12c2, 0x12c5}, {0x12c8, 0x12d6}, {0x12d8, 0x1310}, {0x1312, 0x1315},
    {0x1318, 0x135a}, {0x135d, 0x137c}, {0x1380, 0x1399}, {0x13a0, 0x13f5}, {0x13f8, 0x13fd},
    {0x1400, 0x167f}, {0x1681, 0x169c}, {0x16a0, 0x16f8}, {0x1700, 0x1715}, {0x171f, 0x1736},
    {0x1740, 0x1753}, {0x1760, 0x176c}, {0x176e, 0x1770}, {0x1772, 0x1773}, {0x1780, 0x17dd},
    {0x17e0, 0x17e9}, {0x17f0, 0x17f9}, {0x1800, 0x180d}, {0x180f, 0x1819}, {0x1820, 0x1878},
    {0x1880, 0x18aa}, {0x18b0, 0x18f5}, {0x1900, 0x191e}, {0x1920, 0x192b}, {0x1930, 0x193b},
    {0x1940, 0x1940}, {0x1944, 0x196d}, {0x1970, 0x1974}, {0x1980, 0x19ab}, {0x19b0, 0x19c9},
    {0x19d0, 0x19da}, {0x19de, 0x1a1b}, {0x1a1e, 0x1a5e}, {0x1a60, 0x1a7c}, {0x1a7f, 0x1a89},
    {0x1a90, 0x1a99}, {0x1aa0, 0x1aad}, {0x1ab0, 0x1ace}, {0x1b00, 0x1b4c}, {0x1b50, 0x1b7e},
    {0x1b80, 0x1bf3}, {0x1bfc, 0x1c37}, {0x1c3b, 0x1c49}, {0x1c4d, 0x1c88}, {0x1c90, 0x1cba},
    {0x1cbd, 0x1cc7}, {0x1cd0, 0x1cfa}, {0x1d00, 0x1f15}, {0x1f18, 0x1f1d}, {0x1f20, 0x1f45},
    {0x1f48, 0x1f4d}, {0x1f50, 0x1f57}, {0x1f59, 0x1f59}, {0x1f5b, 0x1f5b}, {0x1f5d, 0x1f5d},
    {0x1f5f, 0x1f7d}, {0x1f80, 0x1fb4}, {0x1fb6, 0x1fc4}, {0x1fc6, 0x1fd3}, {0x1fd6, 0x1fdb},
    {0x1fdd, 0x1fef}, {0x1ff2, 0x1ff4}, {0x1ff6, 0x1ffe}, {0x2010, 0x2027}, {0x2030, 0x205e},
    {0x2070, 0x2071}, {0x2074, 0x208e}, {0x2090, 0x209c}, {0x20a0, 0x20c0}, {0x20d0, 0x20f0},
    {0x2100, 0x218b}, {0x2190, 0x2426}, {0x2440, 0x244a}, {0x2460, 0x2b73}, {0x2b76, 0x2b95},
    {0x2b97, 0x2cf3}, {0x2cf9, 0x2d25}, {0x2d27, 0x2d27}, {0x2d2d, 0x2d2d}, {0x2d30, 0x2d67},
    {0x2d6f, 0x2d70}, {0x2d7f, 0x2d96}, {0x2da0, 0x2da6}, {0x2da8, 0x2dae}, {0x2db0, 0x2db6},
    {0x2db8, 0x2dbe}, {0x2dc0, 0x2dc6}, {0x2dc8, 0x2dce}, {0x2dd0, 0x2dd6}, {0x2dd8, 0x2dde},
    {0x2de0, 0x2e5d}, {0x2e80, 0x2e99}, {0x2e9b, 0x2ef3}, {0x2f00, 0x2fd5}, {0x2ff0, 0x2ffb},
    {0x3001, 0x303f}, {0x3041, 0x3096}, {0x3099, 0x30ff}, {0x3105, 0x312f}, {0x3131, 0x318e},
    {0x3190, 0x31e3}, {0x31f0, 0x321e}, {0x3220, 0xa48c}, {0xa490, 0xa4c6}, {0xa4d0, 0xa62b},
    {0xa640, 0xa6f7}, {0xa700, 0xa7ca}, {0xa7d0, 0xa7d1}, {0xa7d3, 0xa7d3}, {0xa7d5, 0xa7d9},
    {0xa7f2, 0xa82c}, {0xa830, 0xa839}, {0xa840, 0xa877}, {0xa880, 0xa8c5}, {0xa8ce, 0xa8d9},
    {0xa8e0, 0xa953}, {0xa95f, 0xa97c}, {0xa980, 0xa9cd}, {0xa9cf, 0xa9d9}, {0xa9de, 0xa9fe},
    {0xaa00, 0xaa36}, {0xaa40, 0xaa4d}, {0xaa50, 0xaa59}, {0xaa5c, 0xaac2}, {0xaadb, 0xaaf6},
    {0xab01, 0xab06}, {0xab09, 0xab0e}, {0xab11, 0xab16}, {0xab20, 0xab26}, {0xab28, 0xab2e},
    {0xab30, 0xab6b}, {0xab70, 0xabed}, {0xabf0, 0xabf9}, {0xac00, 0xd7a3}, {0xd7b0, 0xd7c6},
    {0xd7cb, 0xd7fb}, {0xf900, 0xfa6d}, {0xfa70, 0xfad9}, {0xfb00, 0xfb06}, {0xfb13, 0xfb17},
    {0xfb1d, 0xfb36}, {0xfb38, 0xfb3c}, {0xfb3e, 0xfb3e}, {0xfb40, 0xfb41}, {0xfb43, 0xfb44},
    {0xfb46, 0xfbc2}, {0xfbd3, 0xfd8f}, {0xfd92, 0xfdc7}, {0xfdcf, 0xfdcf}, {0xfdf0, 0xfe19},
    {0xfe20, 0xfe52}, {0xfe54, 0xfe66}, {0xfe68, 0xfe6b}, {0xfe70, 0xfe74}, {0xfe76, 0xfefc},
    {0xff01, 0xffbe}, {0xffc2, 0xffc7}, {0xffca, 0xffcf}, {0xffd2, 0xffd7}, {0xffda, 0xffdc},
    {0xffe0, 0xffe6}, {0xffe8, 0xffee}, {0xfffc, 0xfffd},
};
constexpr uint32_t kPrint32[][2] = {
    {0x10000, 0x1000b}, {0x1000d, 0x10026}, {0x10028, 0x1003a}, {0x1003c, 0x1003d}, {0x1003f, 0x1004d},
    {0x10050, 0x1005d}, {0x10080, 0x100fa}, {0x10100, 0x10102}, {0x10107, 0x10133}, {0x10137, 0x1018e},
    {0x10190, 0x1019c}, {0x101a0, 0x101a0}, {0x101d0, 0x101fd}, {0x10280, 0x1029c}, {0x102a0, 0x102d0},
    {0x102e0, 0x102fb}, {0x10300, 0x10323}, {0x1032d, 0x1034a}, {0x10350, 0x1037a}, {0x10380, 0x1039d},
    {0x1039f, 0x103c3}, {0x103c8, 0x103d5}, {0x10400, 0x1049d}, {0x104a0, 0x104a9}, {0x104b0, 0x104d3},
    {0x104d8, 0x104fb}, {0x10500, 0x10527}, {0x10530, 0x10563}, {0x1056f, 0x1057a}, {0x1057c, 0x1058a},
    {0x1058c, 0x10592}, {0x10594, 0x10595}, {0x10597, 0x105a1}, {0x105a3, 0x105b1}, {0x105b3, 0x105b9},
    {0x105bb, 0x105bc}, {0x10600, 0x10736}, {0x10740, 0x10755}, {0x10760, 0x10767}, {0x10780, 0x10785},
    {0x10787, 0x107b0}, {0x107b2, 0x107ba}, {0x10800, 0x10805}, {0x10808, 0x10808}, {0x1080a, 0x10835},
    {0x10837, 0x10838}, {0x1083c, 0x1083c}, {0x1083f, 0x10855}, {0x10857, 0x1089e}, {0x108a7, 0x108af},
    {0x108e0, 0x108f2}, {0x108f4, 0x108f5}, {0x108fb, 0x1091b}, {0x1091f, 0x10939}, {0x1093f, 0x1093f},
    {0x10980, 0x109b7}, {0x109bc, 0x109cf}, {0x109d2, 0x10a03}, {0x10a05, 0x10a06}, {0x10a0c, 0x10a13},
    {0x10a15, 0x10a17}, {0x10a19, 0x10a35}, {0x10a38, 0x10a3a}, {0x10a3f, 0x10a48}, {0x10a50, 0x10a58},
    {0x10a60, 0x10a9f}, {0x10ac0, 0x10ae6}, {0x10aeb, 0x10af6}, {0x10b00, 0x10b35}, {0x10b39, 0x10b55},
    {0x10b58, 0x10b72}, {0x10b78, 0x10b91}, {0x10b99, 0x10b9c}, {0x10ba9, 0x10baf}, {0x10c00, 0x10c48},
    {0x10c80, 0x10cb2}, {0x10cc0, 0x10cf2}, {0x10cfa, 0x10d27}, {0x10d30, 0x10d39}, {0x10e60, 0x10e7e},
    {0x10e80, 0x10ea9}, {0x10eab, 0x10ead}, {0x10eb0, 0x10eb1}, {0x10efd, 0x10f27}, {0x10f30, 0x10f59},
    {0x10f70, 0x10f89}, {0x10fb0, 0x10fcb}, {0x10fe0, 0x10ff6}, {0x11000, 0x1104d}, {0x11052, 0x11075},
    {0x1107f, 0x110bc}, {0x110be, 0x110c2}, {0x110d0, 0x110e8}, {0x110f0, 0x110f9}, {0x11100, 0x11134},
    {0x11136, 0x11147}, {0x11150, 0x11176}, {0x11180, 0x111df}, {0x111e1, 0x111f4}, {0x11200, 0x11211},
    {0x11213, 0x11241}, {0x11280, 0x11286}, {0x11288, 0x11288}, {0x1128a, 0x1128d}, {0x1128f, 0x1129d},
    {0x1129f, 0x112a9}, {0x112b0, 0x112ea}, {0x112f0, 0x112f9}, {0x11300, 0x11303}, {0x11305, 0x1130c},
    {0x1130f, 0x11310}, {0x11313, 0x11328}, {0x1132a, 0x11330}, {0x11332, 0x11333}, {0x11335, 0x11339},
    {0x1133b, 0x11344}, {0x11347, 0x11348}, {0x1134b, 0x1134d}, {0x11350, 0x11350}, {0x11357, 0x11357},
    {0x1135d, 0x11363}, {0x11366, 0x1136c}, {0x11370, 0x11374}, {0x11400, 0x1145b}, {0x1145d, 0x11461},
    {0x11480, 0x114c7}, {0x114d0, 0x114d9}, {0x11580, 0x115b5}, {0x115b8, 0x115dd}, {0x11600, 0x11644},
    {0x11650, 0x11659}, {0x11660, 0x1166c}, {0x11680, 0x116b9}, {0x116c0, 0x116c9}, {0x11700, 0x1171a},
    {0x1171d, 0x1172b}, {0x11730, 0x11746}, {0x11800, 0x1183b}, {0x118a0, 0x118f2}, {0x118ff, 0x11906},
    {0x11909, 0x11909}, {0x1190c, 0x11913}, {0x11915, 0x11916}, {0x11918, 0x11935}, {0x11937, 0x11938},
    {0x1193b, 0x11946}, {0x11950, 0x11959}, {0x119a0, 0x119a7}, {0x119aa, 0x119d7}, {0x119da, 0x119e4},
    {0x11a00, 0x11a47}, {0x11a50, 0x11aa2}, {0x11ab0, 0x11af8}, {0x11b00, 0x11b09}, {0x11c00, 0x11c08},
    {0x11c0a, 0x11c36}, {0x11c38, 0x11c45}, {0x11c50, 0x11c6c}, {0x11c70, 0x11c8f}, {0x11c92, 0x11ca7},
    {0x11ca9, 0x11cb6}, {0x11d00, 0x11d06}, {0x11d08, 0x11d09}, {0x11d0b, 0x11d36}, {0x11d3a, 0x11d3a},
    {0x11d3c, 0x11d3d}, {0x11d3f, 0x11d47}, {0x11d50, 0x11d59}, {0x11d60, 0x11d65}, {0x11d67, 0x11d68},
    {0x11d6a, 0x11d8e}, {0x11d90, 0x11d91}, {0x11d93, 0x11d98}, {0x11da0, 0x11da9}, {0x11ee0, 0x11ef8},
    {0x11f00, 0x11f10}, {0x11f12, 0x11f3a}, {0x11f3e, 0x11f59}, {0x11fb0, 0x11fb0}, {0x11fc0, 0x11ff1},
    {0x11fff, 0x12399}, {0x12400, 0x1246e}, {0x12470, 0x12474}, {0x12480, 0x12543}, {0x12f90, 0x12ff2},
    {0x13000, 0x1342f}, {0x13440, 0x13455}, {0x14400, 0x14646}, {0x16800, 0x16a38}, {0x16a40, 0x16a5e},
    {0x16a60, 0x16a69}, {0x16a6e, 0x16abe}, {0x16ac0, 0x16ac9}, {0x16ad0, 0x16aed}, {0x16af0, 0x16af5},
    {0x16b00, 0x16b45}, {0x16b50, 0x16b59}, {0x16b5b, 0x16b61}, {0x16b63, 0x16b77}, {0x16b7d, 0x16b8f},
    {0x16e40, 0x16e9a}, {0x16f00, 0x16f4a}, {0x16f4f, 0x16f87}, {0x16f8f, 0x16f9f}, {0x16fe0, 0x16fe4},
    {0x16ff0, 0x16ff1}, {0x17000, 0x187f7}, {0x18800, 0x18cd5}, {0x18d00, 0x18d08}, {0x1aff0, 0x1aff3},
    {0x1aff5, 0x1affb}, {0x1affd, 0x1affe}, {0x1b000, 0x1b122}, {0x1b132, 0x1b132}, {0x1b150, 0x1b152},
    {0x1b155, 0x1b155}, {0x1b164, 0x1b167}, {0x1b170, 0x1b2fb}, {0x1bc00, 0x1bc6a}, {0x1bc70, 0x1bc7c},
    {0x1bc80, 0x1bc88}, {0x1bc90, 0x1bc99}, {0x1bc9c, 0x1bc9f}, {0x1cf00, 0x1cf2d}, {0x1cf30, 0x1cf46},
    {0x1cf50, 0x1cfc3}, {0x1d000, 0x1d0f5}, {0x1d100, 0x1d126}, {0x1d129, 0x1d172}, {0x1d17b, 0x1d1ea},
    {0x1d200, 0x1d245}, {0x1d2c0, 0x1d2d3}, {0x1d2e0, 0x1d2f3}, {0x1d300, 0x1d356}, {0x1d360, 0x1d378},
    {0x1d400, 0x1d454}, {0x1d456, 0x1d49c}, {0x1d49e, 0x1d49f}, {0x1d4a2, 0x1d4a2}, {0x1d4a5, 0x1d4a6},
    {0x1d4a9, 0x1d4ac}, {0x1d4ae, 0x1d4b9}, {0x1d4bb, 0x1d4bb}, {0x1d4bd, 0x1d4c3}, {0x1d4c5, 0x1d505},
    {0x1d507, 0x1d50a}, {0x1d50d, 0x1d514}, {0x1d516, 0x1d51c}, {0x1d51e, 0x1d539}, {0x1d53b, 0x1d53e},
    {0x1d540, 0x1d544}, {0x1d546, 0x1d546}, {0x1d54a, 0x1d550}, {0x1d552, 0x1d6a5}, {0x1d6a8, 0x1d7cb},
    {0x1d7ce, 0x1da8b}, {0x1da9b, 0x1da9f}, {0x1daa1, 0x1daaf}, {0x1df00, 0x1df1e}, {0x1df25, 0x1df2a},
    {0x1e000, 0x1e006}, {0x1e008, 0x1e018}, {0x1e01b, 0x1e021}, {0x1e023, 0x1e024}, {0x1e026, 0x1e02a},
    {0x1e030, 0x1e06d}, {0x1e08f, 0x1e08f}, {0x1e100, 0x1e12c}, {0x1e130, 0x1e13d}, {0x1e140, 0x1e149},
    {0x1e14e, 0x1e14f}, {0x1e290, 0x1e2ae}, {0x1e2c0, 0x1e2f9}, {0x1e2ff, 0x1e2ff}, {0x1e4d0, 0x1e4f9},
    {0x1e7e0, 0x1e7e6}, {0x1e7e8, 0x1e7eb}, {0x1e7ed, 0x1e7ee}, {0x1e7f0, 0x1e7fe}, {0x1e800, 0x1e8c4},
    {0x1e8c7, 0x1e8d6}, {0x1e900, 0x1e94b}, {0x1e950, 0x1e959}, {0x1e95e, 0x1e95f}, {0x1ec71, 0x1ecb4},
    {0x1ed01, 0x1ed3d}, {0x1ee00, 0x1ee03}, {0x1ee05, 0x1ee1f}, {0x1ee21, 0x1ee22}, {0x1ee24, 0x1ee24},
    {0x1ee27, 0x1ee27}, {0x1ee29, 0x1ee32}, {0x1ee34, 0x1ee37}, {0x1ee39, 0x1ee39}, {0x1ee3b, 0x1ee3b},
    {0x1ee42, 0x1ee42}, {0x1ee47, 0x1ee47}, {0x1ee49, 0x1ee49}, {0x1ee4b, 0x1ee4b}, {0x1ee4d, 0x1ee4f},
    {0x1ee51, 0x1ee52}, {0x1ee54, 0x1ee54}, {0x1ee57, 0x1ee57}, {0x1ee59, 0x1ee59}, {0x1ee5b, 0x1ee5b},
    {0x1ee5d, 0x1ee5d}, {0x1ee5f, 0x1ee5f}, {0x1ee61, 0x1ee62}, {0x1ee64, 0x1ee64}, {0x1ee67, 0x1ee6a},
    {0x1ee6c, 0x1ee72}, {0x1ee74, 0x1ee77}, {0x1ee79, 0x1ee7c}, {0x1ee7e, 0x1ee7e}, {0x1ee80, 0x1ee89},
    {0x1ee8b, 0x1ee9b}, {0x1eea1, 0x1eea3}, {0x1eea5, 0x1eea9}, {0x1eeab, 0x1eebb}, {0x1eef0, 0x1eef1},
    {0x1f000, 0x1f02b}, {0x1f030, 0x1f093}, {0x1f0a0, 0x1f0ae}, {0x1f0b1, 0x1f0bf}, {0x1f0c1, 0x1f0cf},
    {0x1f0d1, 0x1f0f5}, {0x1f100, 0x1f1ad}, {0x1f1e6, 0x1f202}, {0x1f210, 0x1f23b}, {0x1f240, 0x1f248},
    {0x1f250, 0x1f251}, {0x1f260, 0x1f265}, {0x1f300, 0x1f6d7}, {0x1f6dc, 0x1f6ec}, {0x1f6f0, 0x1f6fc},
    {0x1f700, 0x1f776}, {0x1f77b, 0x1f7d9}, {0x1f7e0, 0x1f7eb}, {0x1f7f0, 0x1f7f0}, {0x1f800, 0x1f80b},
    {0x1f810, 0x1f847}, {0x1f850, 0x1f859}, {0x1f860, 0x1f887}, {0x1f890, 0x1f8ad}, {0x1f8b0, 0x1f8b1},
    {0x1f900, 0x1fa53}, {0x1fa60, 0x1fa6d}, {0x1fa70, 0x1fa7c}, {0x1fa80, 0x1fa88}, {0x1fa90, 0x1fabd},
    {0x1fabf, 0x1fac5}, {0x1face, 0x1fadb}, {0x1fae0, 0x1fae8}, {0x1faf0, 0x1faf8}, {0x1fb00, 0x1fb92},
    {0x1fb94, 0x1fbca}, {0x1fbf0, 0x1fbf9}, {0x20000, 0x2a6df}, {0x2a700, 0x2b739}, {0x2b740, 0x2b81d},
    {0x2b820, 0x2cea1}, {0x2ceb0, 0x2ebe0}, {0x2f800, 0x2fa1d}, {0x30000, 0x3134a}, {0x31350, 0x323af},
    {0xe0100, 0xe01ef},
};
// clang-format on

bool IsPrint(char32_t r) {
  if (r < 0x100) return (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r != 0xAD);
  auto in = [r](const auto& table) {
    auto it = std::upper_bound(std::begin(table), std::end(table), r,
                               [](char32_t v, const auto& range) { return v < range[0]; });
    return it != std::begin(table) && r <= (*(it - 1))[1];
  };
  return r < 0x10000 ? in(kPrint16) : in(kPrint32);
}

bool ValidRune(char32_t r) { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

// Go's utf8.DecodeRuneInString: an invalid or cut-off sequence is (RuneError, 1).
char32_t DecodeRune(std::string_view s, size_t i, int* width) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  const unsigned c0 = p[0];
  *width = 1;
  if (c0 < 0x80) return c0;
  int need;
  char32_t r;
  unsigned lo = 0x80, hi = 0xBF;
  if (c0 < 0xC2) {
    return kRuneError;
  } else if (c0 < 0xE0) {
    need = 1;
    r = c0 & 0x1F;
  } else if (c0 < 0xF0) {
    need = 2;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 < 0xF5) {
    need = 3;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kRuneError;
  }
  if (n <= static_cast<size_t>(need) || p[1] < lo || p[1] > hi) return kRuneError;
  r = (r << 6) | (p[1] & 0x3F);
  for (int k = 2; k <= need; ++k) {
    if ((p[k] & 0xC0) != 0x80) return kRuneError;
    r = (r << 6) | (p[k] & 0x3F);
  }
  *width = need + 1;
  return r;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      int w;
      DecodeRune(s, i, &w);
      i += w;
    }
  }
  return n;
}

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// strconv's appendEscapedRune.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (!ValidRune(r) || r < 0x10000) {
    out += "\\u";
    AppendHex(out, ValidRune(r) ? r : kRuneError, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// strconv.Quote (QuoteToASCII when ascii_only).
void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    int w;
    const char32_t r = DecodeRune(s, i, &w);
    if (w == 1 && r == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, r, '"', ascii_only);
    }
    i += w;
  }
  out += '"';
}

bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int w;
    const char32_t r = DecodeRune(s, i, &w);
    i += w;
    if (w > 1) {
      if (r == 0xFEFF) return false;  // a BOM is invisible
      continue;
    }
    if (r == kRuneError || (r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Floats: strconv.AppendFloat's output, from std::to_chars.

struct FloatParts {
  bool neg;
  uint64_t mant;  // with the implicit bit
  int exp;        // value = mant * 2^(exp - mant_bits)
  int mant_bits;
};

FloatParts Decompose(double v, int bits) {
  uint64_t b;
  int mant_bits, exp_bits, bias;
  if (bits == 32) {
    b = std::bit_cast<uint32_t>(static_cast<float>(v));
    mant_bits = 23, exp_bits = 8, bias = -127;
  } else {
    b = std::bit_cast<uint64_t>(v);
    mant_bits = 52, exp_bits = 11, bias = -1023;
  }
  FloatParts p;
  p.neg = (b >> (mant_bits + exp_bits)) & 1;
  p.exp = static_cast<int>((b >> mant_bits) & ((uint64_t{1} << exp_bits) - 1));
  p.mant = b & ((uint64_t{1} << mant_bits) - 1);
  if (p.exp == 0) {
    ++p.exp;  // denormal
  } else {
    p.mant |= uint64_t{1} << mant_bits;
  }
  p.exp += bias;
  p.mant_bits = mant_bits;
  return p;
}

char* AppendDecimal(char* out, uint64_t v) { return std::to_chars(out, out + 24, v).ptr; }

// %b: -ddddp±ddd, a decimal mantissa and a binary exponent.
char* FormatFloatB(char* out, double v, int bits) {
  const FloatParts p = Decompose(v, bits);
  if (p.neg) *out++ = '-';
  out = AppendDecimal(out, p.mant);
  *out++ = 'p';
  const int exp = p.exp - p.mant_bits;
  if (exp >= 0) *out++ = '+';
  return std::to_chars(out, out + 8, exp).ptr;
}

// %x: -0x1.yyyyp±dd, a hexadecimal fraction and a binary exponent.
char* FormatFloatX(char* out, double v, char fmt, int prec, int bits) {
  FloatParts p = Decompose(v, bits);
  uint64_t mant = p.mant;
  int exp = mant == 0 ? 0 : p.exp;
  mant <<= 60 - p.mant_bits;  // the leading 1, if any, at bit 60
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {  // round half to even
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  if (p.neg) *out++ = '-';
  *out++ = '0';
  *out++ = fmt;
  *out++ = static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    *out++ = '.';
    for (; mant != 0; mant <<= 4) *out++ = hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    *out++ = '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) *out++ = hex[(mant >> 60) & 15];
  }
  *out++ = fmt == 'X' ? 'P' : 'p';
  *out++ = exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) *out++ = '0';  // at least two digits
  return std::to_chars(out, out + 8, exp).ptr;
}

std::to_chars_result Shortest(char* out, char* end, double v, int bits, std::chars_format f) {
  return bits == 32 ? std::to_chars(out, end, static_cast<float>(v), f) : std::to_chars(out, end, v, f);
}

// Room FormatFloat needs for one number.
size_t FloatRoom(int prec) { return 360 + static_cast<size_t>(prec > 0 ? prec : 0); }

// strconv.AppendFloat(v, fmt, prec, bits) into out; returns the end.
char* FormatFloat(char* out, size_t room, double v, char fmt, int prec, int bits) {
  if (std::isnan(v)) return std::copy_n("NaN", 3, out);
  if (std::isinf(v)) return std::copy_n(v > 0 ? "+Inf" : "-Inf", 4, out);
  if (fmt == 'b') return FormatFloatB(out, v, bits);
  if (fmt == 'x' || fmt == 'X') return FormatFloatX(out, v, fmt, prec, bits);
  char* end = out + room;
  const char lower = fmt == 'E' ? 'e' : fmt == 'G' ? 'g' : fmt;
  std::to_chars_result r;
  if (prec < 0) {
    if (lower == 'e') {
      r = Shortest(out, end, v, bits, std::chars_format::scientific);
    } else if (lower == 'f') {
      r = Shortest(out, end, v, bits, std::chars_format::fixed);
    } else {
      // The shortest digits; the e form when the exponent is < -4 or >= 6,
      // the precision %g would have by default.
      r = Shortest(out, end, v, bits, std::chars_format::scientific);
      const char* e = std::find(out, r.ptr, 'e');
      int exp = 0;
      std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exp);
      if (exp >= -4 && exp < 6) r = Shortest(out, end, v, bits, std::chars_format::fixed);
    }
  } else {
    const auto f = lower == 'e'   ? std::chars_format::scientific
                   : lower == 'f' ? std::chars_format::fixed
                                  : std::chars_format::general;
    r = std::to_chars(out, end, v, f, prec);
  }
  if (fmt == 'E' || fmt == 'G') std::replace(out, r.ptr, 'e', 'E');
  return r.ptr;
}

// time.Duration.String into the tail of buf; returns where the text starts.
size_t FormatDuration(char (&buf)[32], int64_t d) {
  size_t w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(d);
  const bool neg = d < 0;
  if (neg) u = 0 - u;
  // The fraction of v / 10^prec without trailing zeros (nor the point when it is 0).
  auto frac = [&buf, &w](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const auto digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&buf, &w](uint64_t v) {
    do {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  };
  buf[--w] = 's';
  if (u < 1000000000) {
    // Under a second: smaller units, like 1.2ms.
    int prec;
    if (u == 0) {
      buf[--w] = '0';
      return w;
    } else if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      w -= 2;
      std::memcpy(buf + w, "\xC2\xB5", 2);  // µ
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    integer(frac(u, prec));
  } else {
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {  // hours, the largest unit: days vary in length
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return w;
}

}  // namespace

namespace fmt_internal {

void AppendIntType(std::string& out, IntName n) {
  static constexpr const char* kNames[] = {"int",  "int8",  "int16",  "int32",  "int64",
                                           "uint", "uint8", "uint16", "uint32", "uint64"};
  out += kNames[static_cast<int>(n)];
}

void AppendCxxType(std::string& out, const std::type_info& t, bool strip_pointer) {
  std::string name = t.name();
#if __has_include(<cxxabi.h>)
  int status = 0;
  if (char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status)) {
    if (status == 0) name = d;
    std::free(d);
  }
#endif
  if (strip_pointer && !name.empty() && name.back() == '*') name.pop_back();
  // wy::ipn::State reads as ipn.State, the way Go names it.
  std::string_view n = name;
  if (n.starts_with("wy::")) n.remove_prefix(4);
  static constexpr std::string_view kAnon = "(anonymous namespace)::";
  for (size_t i = 0; i < n.size();) {
    if (n.substr(i).starts_with(kAnon)) {
      i += kAnon.size();
    } else if (n.substr(i).starts_with("::")) {
      out += '.';
      i += 2;
    } else {
      out += n[i++];
    }
  }
}

void Access::PrintBytes(FmtState& s, const void* data, size_t n) {
  s.FmtBytes(std::string_view(static_cast<const char*>(data), n), true);
}

}  // namespace fmt_internal

// ---------------------------------------------------------------------------
// FmtState: Go's pp and fmt.

void FmtState::ClearFlags() {
  wid_ = prec_ = 0;
  wid_present_ = prec_present_ = minus_ = plus_ = sharp_ = space_ = zero_ = plus_v_ = sharp_v_ = false;
}

void FmtState::Print(const FmtArg& v) { PrintNested(v, verb_); }
void FmtState::Print(const FmtArg& v, char verb) { PrintNested(v, static_cast<unsigned char>(verb)); }

void FmtState::PrintNested(const FmtArg& a, char32_t verb) {
  ++depth_;
  PrintArg(a, verb);
  --depth_;
}

void FmtState::PrintSame(const FmtArg& a) { PrintArg(a, verb_); }

void FmtState::PrintArg(const FmtArg& a, char32_t verb) {
  const FmtArg* cur = cur_;
  const char32_t old_verb = verb_;
  cur_ = &a;
  verb_ = verb;
  Dispatch(a);
  cur_ = cur;
  verb_ = old_verb;
}

bool FmtState::UseString() const {
  return !erroring_ && !sharp_v_ &&
         (verb_ == 'v' || verb_ == 's' || verb_ == 'x' || verb_ == 'X' || verb_ == 'q');
}

void FmtState::AppendArgType(const FmtArg& a, std::string& out) const {
  using Kind = FmtArg::Kind;
  switch (a.kind_) {
    case Kind::kNil:
      out += "<nil>";
      break;
    case Kind::kBool:
      out += "bool";
      break;
    case Kind::kInt:
    case Kind::kUint:
      fmt_internal::AppendIntType(out, static_cast<fmt_internal::IntName>(a.sub_));
      break;
    case Kind::kFloat:
      out += a.sub_ == 32 ? "float32" : "float64";
      break;
    case Kind::kString:
      out += "string";
      break;
    case Kind::kBytes:
      out += "[]uint8";
      break;
    case Kind::kError: {
      const Error& e = *static_cast<const Error*>(a.o_.p);
      out += !e ? "<nil>" : e.Unwrap() ? "*fmt.wrapError" : "*errors.errorString";
      break;
    }
    case Kind::kObject:
      a.o_.ops->type(out);
      break;
  }
}

void FmtState::Dispatch(const FmtArg& a) {
  using Kind = FmtArg::Kind;
  const char32_t verb = verb_;
  const bool is_error = a.kind_ == Kind::kError;
  if (a.kind_ == Kind::kNil || (is_error && !*static_cast<const Error*>(a.o_.p))) {
    // Go's nil: an interface holding nothing.
    if (depth_ > 0 && is_error) {
      Write(sharp_v_ ? "error(nil)" : "<nil>");
    } else if (verb == 'v' || (verb == 'T' && depth_ == 0)) {
      Write("<nil>");
    } else {
      BadVerb();
    }
    return;
  }
  if (verb == 'T') {
    std::string t;
    AppendArgType(a, t);
    FmtS(t);
    return;
  }
  if (verb == 'p') {
    const void* addr = nullptr;
    if (a.kind_ == Kind::kObject && a.o_.ops->address) {
      addr = a.o_.ops->address(a.o_.p);
    } else if (is_error) {
      addr = static_cast<const Error*>(a.o_.p)->impl();
    } else if (a.kind_ == Kind::kBytes) {
      addr = a.s_.p;
    } else {
      BadVerb();
      return;
    }
    Fmt0x64(reinterpret_cast<uintptr_t>(addr), !sharp_);
    return;
  }
  if (verb >= 0x80 || (verb == 'w' && !is_error)) {
    BadVerb();
    return;
  }
  switch (a.kind_) {
    case Kind::kBool:
      FmtBool(a.b_);
      break;
    case Kind::kInt:
      FmtIntegerVerb(static_cast<uint64_t>(a.i_), true);
      break;
    case Kind::kUint:
      FmtIntegerVerb(a.u_, false);
      break;
    case Kind::kFloat:
      FmtFloatVerb(a.f_, a.sub_);
      break;
    case Kind::kString:
      FmtString(std::string_view(a.s_.p, a.s_.n), verb);
      break;
    case Kind::kBytes:
      FmtBytes(std::string_view(a.s_.p, a.s_.n), false);
      break;
    case Kind::kError:
      PrintError(*static_cast<const Error*>(a.o_.p));
      break;
    case Kind::kObject:
      a.o_.ops->format(*this, a.o_.p);
      break;
    case Kind::kNil:
      break;
  }
}

void FmtState::BadVerb() {
  const bool was_erroring = erroring_;
  erroring_ = true;
  Write("%!");
  WriteRune(verb_);
  WriteByte('(');
  const bool nil = !cur_ || cur_->kind_ == FmtArg::Kind::kNil ||
                   (cur_->kind_ == FmtArg::Kind::kError && !*static_cast<const Error*>(cur_->o_.p));
  if (nil) {
    Write("<nil>");
  } else {
    AppendArgType(*cur_, buf_);
    WriteByte('=');
    if (was_erroring) {
      WriteByte('?');  // a Format that rejects even %v
    } else {
      const int depth = depth_;
      depth_ = 0;
      PrintArg(*cur_, 'v');
      depth_ = depth;
    }
  }
  WriteByte(')');
  erroring_ = was_erroring;
}

void FmtState::Struct(std::string_view goType, std::initializer_list<FmtField> fields) {
  if (sharp_v_) Write(goType);
  WriteByte('{');
  size_t i = 0;
  for (const FmtField& f : fields) {
    if (i++ > 0) Write(sharp_v_ ? ", " : " ");
    if (plus_v_ || sharp_v_) {
      Write(f.name);
      WriteByte(':');
    }
    PrintNested(f.value, verb_);
  }
  WriteByte('}');
}

void FmtState::Struct(std::initializer_list<FmtField> fields) {
  std::string type;
  if (sharp_v_ && cur_) AppendArgType(*cur_, type);
  Struct(type, fields);
}

void FmtState::PrintString(std::string_view s) { FmtString(s, verb_); }
void FmtState::PrintInt(int64_t v) { FmtIntegerVerb(static_cast<uint64_t>(v), true); }
void FmtState::PrintUint(uint64_t v) { FmtIntegerVerb(v, false); }

void FmtState::PrintError(const Error& e) {
  if (verb_ == 'w') {
    if (!wrap_errs_) {
      BadVerb();
      return;
    }
    FmtString(e.Message(), 'v');
    return;
  }
  if (UseString()) {
    FmtString(e.Message(), verb_);
    return;
  }
  // Go's view of the error's fields: *errors.errorString{s} or *fmt.wrapError{msg, err}.
  const Error cause = e.Unwrap();
  if (depth_ > 0) {
    FmtPointer(reinterpret_cast<uintptr_t>(e.impl()));
    return;
  }
  WriteByte('&');
  if (sharp_v_) Write(cause ? "fmt.wrapError" : "errors.errorString");
  WriteByte('{');
  const bool names = sharp_v_ || plus_v_;
  if (names) Write(cause ? "msg:" : "s:");
  PrintNested(FmtArg(e.Message()), verb_);
  if (cause) {
    Write(sharp_v_ ? ", " : " ");
    if (names) Write("err:");
    PrintNested(FmtArg(cause), verb_);
  }
  WriteByte('}');
}

// Go prints a pointer as its address, but a pointer to a record, slice or map
// as &{...} at the top level, and a pointee's String method applies as a
// method of the pointer.
void FmtState::PrintPointer(const void* addr, const FmtArg* pointee, unsigned caps) {
  using namespace fmt_internal;
  if (!addr) {
    if (sharp_v_) {
      WriteByte('(');
      AppendArgType(*cur_, buf_);
      Write(")(nil)");
    } else if ((caps & kFormatter) || ((caps & kStringer) && UseString())) {
      Write("<nil>");  // what Go prints when the method meets a nil receiver
    } else {
      FmtPointer(0);
    }
    return;
  }
  if (pointee) {
    if (((caps & kStringer) && UseString()) || ((caps & kFormatter) && !erroring_)) {
      PrintSame(*pointee);
      return;
    }
    if ((caps & kComposite) && depth_ == 0) {
      WriteByte('&');
      PrintNested(*pointee, verb_);
      return;
    }
  }
  FmtPointer(reinterpret_cast<uintptr_t>(addr));
}

void FmtState::FmtPointer(uintptr_t u) {
  switch (verb_) {
    case 'v':
      if (sharp_v_) {
        WriteByte('(');
        AppendArgType(*cur_, buf_);
        Write(")(");
        if (u == 0) {
          Write("nil");
        } else {
          Fmt0x64(u, true);
        }
        WriteByte(')');
      } else if (u == 0) {
        Write("<nil>");
      } else {
        Fmt0x64(u, !sharp_);
      }
      break;
    case 'p':
      Fmt0x64(u, !sharp_);
      break;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X':
      FmtIntegerVerb(u, false);
      break;
    default:
      BadVerb();
  }
}

void FmtState::OpenList(bool map) {
  if (sharp_v_) {
    AppendArgType(*cur_, buf_);
    WriteByte('{');
  } else {
    Write(map ? "map[" : "[");
  }
}

void FmtState::ListSep(size_t i) {
  if (i > 0) Write(sharp_v_ ? ", " : " ");
}

void FmtState::CloseList(bool) { WriteByte(sharp_v_ ? '}' : ']'); }

void FmtState::PrintDuration(int64_t ns) {
  if (UseString()) {
    char buf[32];
    const size_t w = FormatDuration(buf, ns);
    FmtString(std::string_view(buf + w, sizeof buf - w), verb_);
  } else {
    PrintInt(ns);
  }
}

// ---------------------------------------------------------------------------
// Padding and the basic kinds.

void FmtState::WriteRune(char32_t r) { AppendRune(buf_, r); }

void FmtState::WritePadding(int n, bool zero_ok) {
  if (n > 0) buf_.append(static_cast<size_t>(n), zero_ && zero_ok ? '0' : ' ');
}

// Pads the text written since start to the width. Go pads strings and byte
// slices with spaces even under the 0 flag.
void FmtState::PadFrom(size_t start, bool zero_ok) {
  if (!wid_present_ || wid_ == 0) return;
  const auto n =
      static_cast<int64_t>(wid_) - static_cast<int64_t>(RuneCount(std::string_view(buf_).substr(start)));
  if (n <= 0) return;
  const char c = zero_ && zero_ok ? '0' : ' ';
  if (minus_) {
    buf_.append(static_cast<size_t>(n), c);
  } else {
    buf_.insert(start, static_cast<size_t>(n), c);
  }
}

void FmtState::FmtBool(bool v) {
  if (verb_ != 't' && verb_ != 'v') {
    BadVerb();
    return;
  }
  const size_t start = buf_.size();
  Write(v ? "true" : "false");
  PadFrom(start);
}

void FmtState::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;
  int prec = 0;  // digits to show, zero-filled: %.3d or %03d
  if (prec_present_) {
    prec = prec_;
    if (prec == 0 && u == 0) {  // nothing but the padding
      WritePadding(wid_, false);
      return;
    }
  } else if (zero_ && wid_present_) {
    prec = wid_;
    if (negative || plus_ || space_) --prec;  // room for the sign
  }
  char tmp[64];
  int i = sizeof tmp;
  switch (base) {
    case 10:
      for (; u >= 10; u /= 10) tmp[--i] = static_cast<char>('0' + u % 10);
      break;
    case 16:
      for (; u >= 16; u >>= 4) tmp[--i] = digits[u & 0xF];
      break;
    case 8:
      for (; u >= 8; u >>= 3) tmp[--i] = static_cast<char>('0' + (u & 7));
      break;
    default:
      for (; u >= 2; u >>= 1) tmp[--i] = static_cast<char>('0' + (u & 1));
      break;
  }
  tmp[--i] = digits[u];
  const int ndigits = static_cast<int>(sizeof tmp) - i;
  int zeros = prec > ndigits ? prec - ndigits : 0;
  char prefix[5];
  int np = 0;
  if (negative) {
    prefix[np++] = '-';
  } else if (plus_) {
    prefix[np++] = '+';
  } else if (space_) {
    prefix[np++] = ' ';
  }
  if (verb == 'O') {
    prefix[np++] = '0';
    prefix[np++] = 'o';
  }
  if (sharp_) {
    if (base == 2) {
      prefix[np++] = '0';
      prefix[np++] = 'b';
    } else if (base == 16) {
      prefix[np++] = '0';
      prefix[np++] = digits[16];
    } else if (base == 8 && zeros == 0 && tmp[i] != '0') {
      zeros = 1;
    }
  }
  const int pad = wid_present_ ? wid_ - (np + zeros + ndigits) : 0;
  if (!minus_) WritePadding(pad, false);
  buf_.append(prefix, static_cast<size_t>(np));
  buf_.append(static_cast<size_t>(zeros), '0');
  buf_.append(tmp + i, static_cast<size_t>(ndigits));
  if (minus_) WritePadding(pad, false);
}

void FmtState::Fmt0x64(uint64_t v, bool leading0x) {
  const bool sharp = sharp_;
  sharp_ = leading0x;
  FmtInteger(v, 16, false, 'v', kLowerHex);
  sharp_ = sharp;
}

void FmtState::FmtIntegerVerb(uint64_t u, bool is_signed) {
  switch (verb_) {
    case 'v':
      if (sharp_v_ && !is_signed) {
        Fmt0x64(u, true);
      } else {
        FmtInteger(u, 10, is_signed, 'v', kLowerHex);
      }
      break;
    case 'd':
      FmtInteger(u, 10, is_signed, 'd', kLowerHex);
      break;
    case 'b':
      FmtInteger(u, 2, is_signed, 'b', kLowerHex);
      break;
    case 'o':
    case 'O':
      FmtInteger(u, 8, is_signed, verb_, kLowerHex);
      break;
    case 'x':
      FmtInteger(u, 16, is_signed, 'x', kLowerHex);
      break;
    case 'X':
      FmtInteger(u, 16, is_signed, 'X', kUpperHex);
      break;
    case 'c':
      FmtC(u);
      break;
    case 'q':
      FmtQc(u);
      break;
    case 'U':
      FmtUnicode(u);
      break;
    default:
      BadVerb();
  }
}

void FmtState::FmtUnicode(uint64_t u) {
  const size_t start = buf_.size();
  Write("U+");
  char tmp[16];
  int i = sizeof tmp;
  uint64_t v = u;
  do {
    tmp[--i] = kUpperHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  const int ndigits = static_cast<int>(sizeof tmp) - i;
  const int prec = prec_present_ && prec_ > 4 ? prec_ : 4;
  if (prec > ndigits) buf_.append(static_cast<size_t>(prec - ndigits), '0');
  buf_.append(tmp + i, static_cast<size_t>(ndigits));
  if (sharp_ && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    Write(" '");
    WriteRune(static_cast<char32_t>(u));
    WriteByte('\'');
  }
  PadFrom(start, false);
}

void FmtState::FmtC(uint64_t c) {
  const size_t start = buf_.size();
  WriteRune(c > kMaxRune ? kRuneError : static_cast<char32_t>(c));
  PadFrom(start);
}

void FmtState::FmtQc(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  if (!ValidRune(r)) r = kRuneError;
  const size_t start = buf_.size();
  WriteByte('\'');
  AppendEscapedRune(buf_, r, '\'', plus_);
  WriteByte('\'');
  PadFrom(start);
}

// The first Precision() runes of s, when a precision is set.
std::string_view FmtState::Truncate(std::string_view s) const {
  if (!prec_present_) return s;
  int n = prec_;
  for (size_t i = 0; i < s.size(); --n) {
    if (n <= 0) return s.substr(0, i);
    int w;
    DecodeRune(s, i, &w);
    i += w;
  }
  return s;
}

void FmtState::FmtS(std::string_view s) {
  const size_t start = buf_.size();
  Write(Truncate(s));
  PadFrom(start, false);
}

// %x of a string or byte slice: hex of its bytes, "% x" spaced, "%#x" with 0x.
void FmtState::FmtSbx(std::string_view s, const char* digits) {
  size_t length = s.size();
  if (prec_present_ && static_cast<size_t>(prec_) < length) length = static_cast<size_t>(prec_);
  int64_t width = 2 * static_cast<int64_t>(length);
  if (width > 0) {
    if (space_) {
      if (sharp_) width *= 2;
      width += static_cast<int64_t>(length) - 1;
    } else if (sharp_) {
      width += 2;
    }
  } else {
    if (wid_present_) WritePadding(wid_, false);
    return;
  }
  if (wid_present_ && wid_ > width && !minus_) WritePadding(static_cast<int>(wid_ - width), false);
  if (sharp_) {
    WriteByte('0');
    WriteByte(digits[16]);
  }
  for (size_t i = 0; i < length; ++i) {
    if (space_ && i > 0) {
      WriteByte(' ');
      if (sharp_) {
        WriteByte('0');
        WriteByte(digits[16]);
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    WriteByte(digits[c >> 4]);
    WriteByte(digits[c & 0xF]);
  }
  if (wid_present_ && wid_ > width && minus_) WritePadding(static_cast<int>(wid_ - width), false);
}

void FmtState::FmtQ(std::string_view s) {
  s = Truncate(s);
  const size_t start = buf_.size();
  if (sharp_ && CanBackquote(s)) {
    WriteByte('`');
    Write(s);
    WriteByte('`');
  } else {
    AppendQuoted(buf_, s, plus_);
  }
  PadFrom(start, false);
}

void FmtState::FmtString(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (sharp_v_) {
        FmtQ(s);
      } else {
        FmtS(s);
      }
      break;
    case 's':
      FmtS(s);
      break;
    case 'x':
      FmtSbx(s, kLowerHex);
      break;
    case 'X':
      FmtSbx(s, kUpperHex);
      break;
    case 'q':
      FmtQ(s);
      break;
    default:
      BadVerb();
  }
}

// A byte slice, or a byte array when array is set.
void FmtState::FmtBytes(std::string_view b, bool array) {
  switch (verb_) {
    case 'v':
    case 'd':
      if (sharp_v_) {
        if (array) {
          AppendArgType(*cur_, buf_);
        } else {
          Write(depth_ == 0 ? "[]byte" : "[]uint8");
        }
        WriteByte('{');
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) Write(", ");
          Fmt0x64(static_cast<unsigned char>(b[i]), true);
        }
        WriteByte('}');
      } else {
        WriteByte('[');
        for (size_t i = 0; i < b.size(); ++i) {
          if (i > 0) WriteByte(' ');
          FmtInteger(static_cast<unsigned char>(b[i]), 10, false, verb_, kLowerHex);
        }
        WriteByte(']');
      }
      break;
    case 's':
      FmtS(b);
      break;
    case 'x':
      FmtSbx(b, kLowerHex);
      break;
    case 'X':
      FmtSbx(b, kUpperHex);
      break;
    case 'q':
      FmtQ(b);
      break;
    default:
      WriteByte('[');
      for (size_t i = 0; i < b.size(); ++i) {
        if (i > 0) WriteByte(' ');
        PrintNested(FmtArg(static_cast<uint8_t>(b[i])), verb_);
      }
      WriteByte(']');
  }
}

void FmtState::FmtFloatVerb(double v, int bits) {
  switch (verb_) {
    case 'v':
      FmtFloat(v, bits, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloat(v, bits, static_cast<char>(verb_), -1);
      break;
    case 'f':
    case 'F':
      FmtFloat(v, bits, 'f', 6);
      break;
    case 'e':
    case 'E':
      FmtFloat(v, bits, static_cast<char>(verb_), 6);
      break;
    default:
      BadVerb();
  }
}

void FmtState::FmtFloat(double v, int bits, char verb, int prec) {
  if (prec_present_) prec = prec_;
  // One byte in front for a sign, and room for what %# adds.
  const size_t room = FloatRoom(prec) + static_cast<size_t>(std::max(prec, 6)) + 16;
  char small[512];
  std::string big;
  char* b = small;
  if (room > sizeof small) {
    big.resize(room);
    b = big.data();
  }
  const char* end = FormatFloat(b + 1, room - 1, v, verb, prec, bits);
  char* num = b;
  size_t len = static_cast<size_t>(end - b);
  if (b[1] == '-' || b[1] == '+') {
    ++num;
    --len;
  } else {
    b[0] = '+';
  }
  if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
  if (num[1] == 'I' || num[1] == 'N') {  // infinities and NaN are never zero padded
    if (num[1] == 'N' && !space_ && !plus_) {
      ++num;
      --len;
    }
    const size_t start = buf_.size();
    buf_.append(num, len);
    PadFrom(start, false);
    return;
  }
  if (sharp_ && verb != 'b') {
    // %# keeps the decimal point and the trailing zeros of %g.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    char tail[8];
    size_t ntail = 0;
    bool has_point = false, saw_nonzero = false;
    for (size_t i = 1; i < len; ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        ntail = len - i;
        std::memcpy(tail, num + i, ntail);
        len = i;
      } else {
        saw_nonzero = saw_nonzero || c != '0';
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      if (len == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num[len++] = '.';
    }
    for (; digits > 0; --digits) num[len++] = '0';
    std::memcpy(num + len, tail, ntail);
    len += ntail;
  }
  if (plus_ || num[0] != '+') {
    if (zero_ && wid_present_ && wid_ > static_cast<int64_t>(len)) {  // sign before the zeros
      WriteByte(num[0]);
      WritePadding(wid_ - static_cast<int>(len));
      buf_.append(num + 1, len - 1);
      return;
    }
    const size_t start = buf_.size();
    buf_.append(num, len);
    PadFrom(start);
    return;
  }
  const size_t start = buf_.size();
  buf_.append(num + 1, len - 1);
  PadFrom(start);
}

// ---------------------------------------------------------------------------
// The format loop.

namespace {

// Go's parsenum: a number that grows beyond 10^6 is no number, and ends the verb.
bool ParseNum(std::string_view s, size_t& i, int& num) {
  num = 0;
  bool isnum = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (num > 1000000) {
      num = 0;
      i = s.size();
      return false;
    }
    num = num * 10 + (s[i] - '0');
    isnum = true;
  }
  return isnum;
}

}  // namespace

void FmtState::Run(std::string_view format, std::span<const FmtArg> args) {
  const size_t end = format.size();
  size_t arg = 0;
  for (size_t i = 0; i < end;) {
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) Write(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the %

    ClearFlags();
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        sharp_ = true;
      } else if (c == '0') {
        zero_ = !minus_;  // zeros only pad on the left
      } else if (c == '+') {
        plus_ = true;
      } else if (c == '-') {
        minus_ = true;
        zero_ = false;
      } else if (c == ' ') {
        space_ = true;
      } else {
        break;
      }
    }
    wid_present_ = ParseNum(format, i, wid_);
    if (i + 1 < end && format[i] == '.') {
      ++i;
      ParseNum(format, i, prec_);
      prec_present_ = true;
    }
    if (i >= end) {
      Write("%!(NOVERB)");
      break;
    }
    int size = 1;
    char32_t verb = static_cast<unsigned char>(format[i]);
    if (verb >= 0x80) verb = DecodeRune(format, i, &size);
    i += static_cast<size_t>(size);

    if (verb == '%') {  // takes no argument and ignores width and precision
      WriteByte('%');
      continue;
    }
    if (arg >= args.size()) {
      Write("%!");
      WriteRune(verb);
      Write("(MISSING)");
      continue;
    }
    if (verb == 'w' && wrap_errs_ && wrapped_ < 0) wrapped_ = static_cast<int>(arg);
    if (verb == 'v' || verb == 'w') {
      // %#v and %+v are verbs of their own, not flags for the value.
      sharp_v_ = sharp_;
      sharp_ = false;
      plus_v_ = plus_;
      plus_ = false;
    }
    depth_ = 0;
    PrintArg(args[arg++], verb);
  }

  if (arg < args.size()) {
    ClearFlags();
    Write("%!(EXTRA ");
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) Write(", ");
      const FmtArg& a = args[k];
      if (a.kind_ == FmtArg::Kind::kNil ||
          (a.kind_ == FmtArg::Kind::kError && !*static_cast<const Error*>(a.o_.p))) {
        Write("<nil>");
      } else {
        AppendArgType(a, buf_);
        WriteByte('=');
        depth_ = 0;
        PrintArg(a, 'v');
      }
    }
    WriteByte(')');
  }
}

void Vappendf(std::string& out, std::string_view format, std::span<const FmtArg> args) {
  FmtState s(out);
  s.Run(format, args);
}

std::string Vsprintf(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  Vappendf(out, format, args);
  return out;
}

std::string Vsprint(std::span<const FmtArg> args, bool ln) {
  std::string out;
  FmtState s(out);
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool is_string = FmtState::IsString(args[i]);
    if (i > 0 && (ln || (!is_string && !prev_string))) out += ' ';
    s.PrintArg(args[i], 'v');
    prev_string = is_string;
  }
  if (ln) out += '\n';
  return out;
}

Error Verrorf(std::string_view format, std::span<const FmtArg> args) {
  std::string msg;
  FmtState s(msg);
  s.wrap_errs_ = true;
  s.Run(format, args);
  if (s.wrapped_ < 0) return Error::New(std::move(msg));
  const Error* e = FmtState::AsError(args[static_cast<size_t>(s.wrapped_)]);
  Error cause = e ? *e : Error{};
  return Error::Wrap(std::move(msg), std::move(cause));
}

}  // namespace wy
