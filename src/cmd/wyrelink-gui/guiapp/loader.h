#pragma once

// The address the window opens: the embedded loader page as a data address.

#include <string>
#include <string_view>

namespace wy::gui {

// "data:text/html," and page escaped as a URL path segment: letters, digits
// and - _ . ~ $ & + : = @ stay; every other byte becomes %XX (upper case).
std::string LoaderAddress(std::string_view page);

}  // namespace wy::gui
