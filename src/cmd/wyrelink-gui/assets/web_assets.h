#pragma once

// The window's page, built from web/ and embedded when the program is built:
// the loader page opened as a "data:" address, and the style sheet and script
// that appLoadUI adds to it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wy::gui::assets {

extern const std::string_view kLoaderHTML;
extern const std::string_view kAppCSS;
extern const std::string_view kAppJS;

// Size and FNV-1a 64 hash of each built file, recorded when the constants were
// generated, so the embedding can be checked where the files can't be read.
struct Fingerprint {
  std::size_t size;
  std::uint64_t fnv1a;
};

extern const Fingerprint kLoaderHTMLPrint;
extern const Fingerprint kAppCSSPrint;
extern const Fingerprint kAppJSPrint;

}  // namespace wy::gui::assets
