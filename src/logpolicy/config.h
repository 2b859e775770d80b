#pragma once

// The log configuration: the persistent log identity of one program, kept in
// "<command name>.log.conf" in the log directory.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logtail/id.h"

namespace wy::logpolicy {

struct Config {
  std::string Collection;
  logtail::PrivateID PrivateID;
  logtail::PublicID PublicID;

  // The file form: the three members in this order, one per line, indented
  // by a tab, no newline at the end.
  std::string ToBytes() const;
  // Recomputes the public ID, makes the folder (0750) and writes the file
  // atomically (0600).
  Error Save(const std::string& path);
};

// A fresh identity for collection.
Config NewConfig(std::string_view collection);

// Why cfg cannot be used for collection, or nothing.
Error Validate(const std::optional<Config>& cfg, std::string_view collection);

std::expected<Config, Error> ConfigFromBytes(std::string_view b);
std::expected<Config, Error> ConfigFromFile(const std::string& path);

}  // namespace wy::logpolicy
