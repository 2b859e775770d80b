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
WY_JSONX_CODEC(Options, kOptionsFields)

constexpr std::tuple kStartArgsFields{WY_FIELD(StartArgs, Opts)};
WY_JSONX_CODEC(StartArgs, kStartArgsFields)

constexpr std::tuple kSetPrefsArgsFields{WY_FIELD(SetPrefsArgs, New)};
WY_JSONX_CODEC(SetPrefsArgs, kSetPrefsArgsFields)

// clang-format off
constexpr std::tuple kCommandFields{
    WY_FIELD(Command, Version), WY_FIELD(Command, AllowVersionSkew), WY_FIELD(Command, Quit),
    Member<MaybeOver>("Start", &Command::Start), WY_FIELD(Command, StartLoginInteractive),
    Member<MaybeOver>("Login", &Command::Login), WY_FIELD(Command, Logout),
    Member<MaybeOver>("SetPrefs", &Command::SetPrefs), WY_FIELD(Command, RequestEngineStatus),
    WY_FIELD(Command, RequestStatus)};
// clang-format on
WY_JSONX_CODEC(Command, kCommandFields)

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
