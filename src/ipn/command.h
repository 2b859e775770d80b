#pragma once

// Commands from the front end to the daemon.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ipn/prefs.h"
#include "types/jsonx/jsonx.h"
#include "types/knotcfg/knotcfg.h"

namespace wy::ipn {

// A record without fields, written as {}.
struct NoArgs {
  bool operator==(const NoArgs&) const = default;
};

struct Options {
  std::string FrontendLogID;  // empty from this front end
  std::string StateKey;       // empty from this front end
  std::optional<ipn::Prefs> Prefs;
  std::optional<ipn::Prefs> UpdatePrefs;  // absent from this front end
  std::string AuthKey;                    // empty from this front end
};

struct StartArgs {
  Options Opts;
};

struct SetPrefsArgs {
  ipn::Prefs New;
};

// Every key is always written, unset ones as null. The client sets exactly
// one of the fields from Quit to RequestStatus.
struct Command {
  std::string Version;
  bool AllowVersionSkew = false;
  std::optional<NoArgs> Quit;
  std::optional<StartArgs> Start;
  std::optional<NoArgs> StartLoginInteractive;
  std::optional<knotcfg::Oauth2Token> Login;
  std::optional<NoArgs> Logout;
  std::optional<SetPrefsArgs> SetPrefs;
  std::optional<NoArgs> RequestEngineStatus;
  std::optional<NoArgs> RequestStatus;
};

// The JSON the daemon reads (compact, HTML-safe escaping).
std::string EncodeCommand(const Command& c);
// Reads a command, as the daemon does; unknown keys are ignored.
std::expected<Command, Error> DecodeCommand(std::string_view json);

void WriteJSON(types::jsonx::Writer& w, const Command& c);
void ReadJSON(types::jsonx::Reader& r, Command& c);
void WriteJSON(types::jsonx::Writer& w, const Options& o);
void ReadJSON(types::jsonx::Reader& r, Options& o);
void WriteJSON(types::jsonx::Writer& w, const StartArgs& a);
void ReadJSON(types::jsonx::Reader& r, StartArgs& a);
void WriteJSON(types::jsonx::Writer& w, const SetPrefsArgs& a);
void ReadJSON(types::jsonx::Reader& r, SetPrefsArgs& a);

}  // namespace wy::ipn
