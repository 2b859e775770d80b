#include "ipn/notify.h"

#include <tuple>

#include "types/jsonx/fields.h"

namespace wy::ipn {

namespace jsonx = types::jsonx;

using jsonx::Maybe;
using jsonx::Member;
using jsonx::Presence;

constexpr auto kOmitEmpty = jsonx::Omit::kEmpty;

// Absent fields are null, except the last three, which are left out. A
// record read from a message is a fresh one, as the daemon's decoder makes
// one: zero values, not the stored form's defaults. The network map's reader
// drops the node's private key.
// clang-format off
constexpr std::tuple kNotifyFields{
    WY_FIELD(Notify, Version), WY_FIELD(Notify, ErrMessage), WY_FIELD(Notify, LoginFinished),
    WY_FIELD(Notify, State), WY_FIELD(Notify, Prefs), WY_FIELD(Notify, NetMap), WY_FIELD(Notify, Engine),
    WY_FIELD(Notify, BrowseToURL), WY_FIELD(Notify, BackendLogID), WY_FIELD(Notify, FilesWaiting, kOmitEmpty),
    WY_FIELD(Notify, IncomingFiles, kOmitEmpty), WY_FIELD(Notify, LocalTCPPort, kOmitEmpty)};
// clang-format on

WY_JSONX_CODEC(Notify, kNotifyFields)

std::expected<Notify, Error> DecodeNotify(std::string_view json) {
  Notify n;
  if (Error err = jsonx::DecodeText(json, n)) return std::unexpected(err);
  return n;
}

std::string EncodeNotify(const Notify& n) {
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, n);
  return out;
}

std::string EncodeNotify(const Notify& n, std::string_view netMapJSON) {
  std::string out;
  out.reserve(netMapJSON.size() + 512);
  jsonx::Writer w(out);
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        const auto one = [&](const auto& row) {
          if (row.key != "NetMap") return row.write(w, n);
          w.Key(row.key);
          w.Verbatim(netMapJSON);
        };
        (one(f), ...);
      },
      kNotifyFields);
  w.EndObject();
  return out;
}

std::string EncodeNetMap(const types::netmap::NetworkMap& nm) {
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, nm);
  return out;
}

std::string Notify::String() const {
  std::string s = "Notify{";
  if (ErrMessage) Appendf(s, "err=%q ", *ErrMessage);
  if (LoginFinished) s += "LoginFinished ";
  if (State) Appendf(s, "state=%v ", *State);
  if (Prefs) Appendf(s, "%v ", Prefs->Pretty());
  if (NetMap) s += "NetMap{...} ";
  if (Engine) Appendf(s, "wg=%v ", *Engine);
  if (BrowseToURL) s += "URL=<...> ";
  if (BackendLogID) s += "BackendLogID ";
  if (FilesWaiting) s += "FilesWaiting ";
  if (!IncomingFiles.empty()) s += "IncomingFiles ";
  if (LocalTCPPort) Appendf(s, "tcpport=%v ", *LocalTCPPort);
  s.back() = '}';
  return s;
}

}  // namespace wy::ipn
