#include "ipn/notify.h"

#include <array>

namespace wy::ipn {

namespace jsonx = types::jsonx;

namespace {

constexpr std::array<std::string_view, 12> kNotifyKeys = {
    "Version", "ErrMessage",  "LoginFinished", "State",        "Prefs",         "NetMap",
    "Engine",  "BrowseToURL", "BackendLogID",  "FilesWaiting", "IncomingFiles", "LocalTCPPort",
};

void readOptString(jsonx::Reader& r, std::optional<std::string>& s) {
  if (r.TryNull()) return s.reset();
  r.ReadString(s.emplace());
}

void readEmpty(jsonx::Reader& r, std::optional<Empty>& e) {
  if (r.TryNull()) return e.reset();
  if (!r.BeginObject()) return;
  std::string_view k;
  while (r.NextKey(k)) r.Skip();
  e.emplace();
}

void writeOptString(jsonx::Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.String(*s);
  } else {
    w.Null();
  }
}

void writeEmpty(jsonx::Writer& w) {
  w.BeginObject();
  w.EndObject();
}

}  // namespace

void ReadJSON(jsonx::Reader& r, Notify& n) {
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = jsonx::Reader::Match(k, kNotifyKeys, hint);
    hint = i + 1;
    switch (i) {
      case 0:
        ReadJSON(r, n.Version);
        break;
      case 1:
        readOptString(r, n.ErrMessage);
        break;
      case 2:
        readEmpty(r, n.LoginFinished);
        break;
      case 3: {
        if (r.TryNull()) {
          n.State.reset();
          break;
        }
        const int64_t v = r.ReadInt();
        if (r.Ok() && (v < INT32_MIN || v > INT32_MAX)) {
          r.FailWith(Errorf(
              "json: cannot unmarshal number %d into Go struct field Notify.State of type ipn.State", v));
        }
        if (r.Ok()) n.State = static_cast<ipn::State>(v);
        break;
      }
      case 4:
        if (r.TryNull()) {
          n.Prefs.reset();
          break;
        }
        // A fresh record, as the daemon's decoder makes one: zero values, not
        // the stored form's defaults.
        ReadJSON(r, n.Prefs.emplace());
        break;
      case 5: {
        if (r.TryNull()) {
          n.NetMap.reset();
          break;
        }
        auto nm = std::make_shared<types::netmap::NetworkMap>();
        types::netmap::ReadJSON(r, *nm);
        // The node's private key is never kept, shown or passed on.
        nm->PrivateKey = {};
        if (r.Ok()) n.NetMap = std::move(nm);
        break;
      }
      case 6:
        if (r.TryNull()) {
          n.Engine.reset();
          break;
        }
        ipnstate::ReadJSON(r, n.Engine.emplace());
        break;
      case 7:
        readOptString(r, n.BrowseToURL);
        break;
      case 8:
        readOptString(r, n.BackendLogID);
        break;
      case 9:
        readEmpty(r, n.FilesWaiting);
        break;
      case 10:
        n.IncomingFiles.clear();
        if (r.TryNull() || !r.BeginArray()) break;
        while (r.NextElement()) ipnstate::ReadJSON(r, n.IncomingFiles.emplace_back());
        break;
      case 11: {
        if (r.TryNull()) {
          n.LocalTCPPort.reset();
          break;
        }
        const uint64_t v = r.ReadUint();
        if (r.Ok() && v > UINT16_MAX) {
          r.FailWith(Errorf(
              "json: cannot unmarshal number %d into Go struct field Notify.LocalTCPPort of type uint16", v));
        }
        if (r.Ok()) n.LocalTCPPort = static_cast<uint16_t>(v);
        break;
      }
      default:
        r.Skip();
    }
  }
}

void WriteJSON(jsonx::Writer& w, const Notify& n) {
  w.BeginObject();
  w.Key("Version");
  w.String(n.Version);
  w.Key("ErrMessage");
  writeOptString(w, n.ErrMessage);
  w.Key("LoginFinished");
  if (n.LoginFinished) {
    writeEmpty(w);
  } else {
    w.Null();
  }
  w.Key("State");
  if (n.State) {
    w.Int(static_cast<int64_t>(*n.State));
  } else {
    w.Null();
  }
  w.Key("Prefs");
  if (n.Prefs) {
    WriteJSON(w, *n.Prefs);
  } else {
    w.Null();
  }
  w.Key("NetMap");
  if (n.NetMap) {
    types::netmap::WriteJSON(w, *n.NetMap);
  } else {
    w.Null();
  }
  w.Key("Engine");
  if (n.Engine) {
    ipnstate::WriteJSON(w, *n.Engine);
  } else {
    w.Null();
  }
  w.Key("BrowseToURL");
  writeOptString(w, n.BrowseToURL);
  w.Key("BackendLogID");
  writeOptString(w, n.BackendLogID);
  if (n.FilesWaiting) {
    w.Key("FilesWaiting");
    writeEmpty(w);
  }
  if (!n.IncomingFiles.empty()) {
    w.Key("IncomingFiles");
    w.BeginArray();
    for (const auto& f : n.IncomingFiles) ipnstate::WriteJSON(w, f);
    w.EndArray();
  }
  if (n.LocalTCPPort) {
    w.Key("LocalTCPPort");
    w.Uint(*n.LocalTCPPort);
  }
  w.EndObject();
}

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
