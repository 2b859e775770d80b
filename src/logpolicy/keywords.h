#pragma once

// The rewriting every log line passes on its way to the uploader: internal
// names become the product's, left to right, first matching row wins.

#include <memory>
#include <string>
#include <string_view>

#include "base/io.h"

namespace wy::logpolicy {

std::string ReplaceKeywords(std::string_view text);

// A writer that rewrites each write and passes it on in one call.
std::shared_ptr<Writer> ReplaceKeywordWrapper(std::shared_ptr<Writer> w);

}  // namespace wy::logpolicy
