#include "ipn/command.h"

#include <tuple>

#include "types/jsonx/fields.h"

namespace wy::ipn {

namespace jsonx = types::jsonx;

using jsonx::Member;
using jsonx::Presence;
using jsonx::ReadFields;
using jsonx::WriteFields;

// A record member of a command: null leaves it absent; a record is read over
// what the member holds, as the daemon's decoder reads into a pointer it
// already allocated.
using jsonx::MaybeOver;

constexpr std::tuple kOptionsFields{WY_FIELD(Options, FrontendLogID), WY_FIELD(Options, StateKey),
                                    Member<MaybeOver>("Prefs", &Options::Prefs),
                                    Member<MaybeOver>("UpdatePrefs", &Options::UpdatePrefs),
                                    WY_FIELD(Options, AuthKey)};
void ReadJSON(jsonx::Reader& r, Options& o) { ReadFields<kOptionsFields>(r, o); }
void WriteJSON(jsonx::Writer& w, const Options& o) { WriteFields<kOptionsFields>(w, o); }

constexpr std::tuple kStartArgsFields{WY_FIELD(StartArgs, Opts)};
void ReadJSON(jsonx::Reader& r, StartArgs& a) { ReadFields<kStartArgsFields>(r, a); }
void WriteJSON(jsonx::Writer& w, const StartArgs& a) { WriteFields<kStartArgsFields>(w, a); }

constexpr std::tuple kSetPrefsArgsFields{WY_FIELD(SetPrefsArgs, New)};
void ReadJSON(jsonx::Reader& r, SetPrefsArgs& a) { ReadFields<kSetPrefsArgsFields>(r, a); }
void WriteJSON(jsonx::Writer& w, const SetPrefsArgs& a) { WriteFields<kSetPrefsArgsFields>(w, a); }

// clang-format off
constexpr std::tuple kCommandFields{
    WY_FIELD(Command, Version), WY_FIELD(Command, AllowVersionSkew), WY_FIELD(Command, Quit),
    Member<MaybeOver>("Start", &Command::Start), WY_FIELD(Command, StartLoginInteractive),
    Member<MaybeOver>("Login", &Command::Login), WY_FIELD(Command, Logout),
    Member<MaybeOver>("SetPrefs", &Command::SetPrefs), WY_FIELD(Command, RequestEngineStatus),
    WY_FIELD(Command, RequestStatus)};
// clang-format on
void WriteJSON(jsonx::Writer& w, const Command& c) { WriteFields<kCommandFields>(w, c); }
void ReadJSON(jsonx::Reader& r, Command& c) { ReadFields<kCommandFields>(r, c); }

std::string EncodeCommand(const Command& c) {
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, c);
  return out;
}

std::expected<Command, Error> DecodeCommand(std::string_view json) {
  Command c;
  if (Error err = jsonx::DecodeText(json, c)) return std::unexpected(err);
  return c;
}

}  // namespace wy::ipn
