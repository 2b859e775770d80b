#pragma once

// Server addresses the preferences refer to. They are settings of the
// product, kept together here so a deployment changes them in one place.

#include <array>
#include <string_view>

namespace wy::ipn::settings {

// The control server used whatever the preferences say.
inline constexpr std::string_view kDefaultControlURL = "https://controlplane.wyrelink.com";

// Control servers whose admin console is kAdminPageURL.
inline constexpr std::array<std::string_view, 2> kKnownControlURLs = {
    "https://controlplane.wyrelink.com",
    "https://login.wyrelink.com",
};

inline constexpr std::string_view kAdminPageURL = "https://login.wyrelink.com/admin/machines";

// The admin console's machine list, after kAdminPageURL. The window's page
// reads both values from this file when it is built, so the tray and the
// page always open the same address.
inline constexpr std::string_view kAdminMachineListPath = "/#/machine?tab=machineList";

// The product's home page, where a matching program can be downloaded.
inline constexpr std::string_view kProductHomePage = "https://wyrelink.com";

}  // namespace wy::ipn::settings
