#include "ipn/command.h"

#include <array>

namespace wy::ipn {

namespace jsonx = types::jsonx;

namespace {

void writeNoArgs(jsonx::Writer& w, const std::optional<NoArgs>& a) {
  if (!a) return w.Null();
  w.BeginObject();
  w.EndObject();
}

void readNoArgs(jsonx::Reader& r, std::optional<NoArgs>& a) {
  if (r.TryNull()) {
    a.reset();
    return;
  }
  if (!r.BeginObject()) return;
  std::string_view k;
  while (r.NextKey(k)) r.Skip();
  a.emplace();
}

void writePrefs(jsonx::Writer& w, const std::optional<Prefs>& p) {
  if (p) {
    WriteJSON(w, *p);
  } else {
    w.Null();
  }
}

// A Prefs member of a command: null leaves it absent; a record is read over
// the zero record, as a fresh one would be.
void readPrefs(jsonx::Reader& r, std::optional<Prefs>& p) {
  if (r.TryNull()) {
    p.reset();
    return;
  }
  if (!p) p.emplace();
  ReadJSON(r, *p);
}

// Reads an object whose members fn handles by their index in names; unknown
// members are skipped.
template <size_t N, class Fn>
void readObject(jsonx::Reader& r, const std::array<std::string_view, N>& names, Fn fn) {
  if (!r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = jsonx::Reader::Match(k, names, hint);
    hint = i + 1;
    if (i < 0) {
      r.Skip();
    } else {
      fn(i);
    }
  }
}

constexpr std::array<std::string_view, 5> kOptionsKeys = {"FrontendLogID", "StateKey", "Prefs", "UpdatePrefs",
                                                          "AuthKey"};
constexpr std::array<std::string_view, 10> kCommandKeys = {
    "Version",  "AllowVersionSkew",    "Quit",          "Start", "StartLoginInteractive", "Login", "Logout",
    "SetPrefs", "RequestEngineStatus", "RequestStatus",
};

}  // namespace

void WriteJSON(jsonx::Writer& w, const Command& c) {
  w.BeginObject();
  w.Key("Version");
  w.String(c.Version);
  w.Key("AllowVersionSkew");
  w.Bool(c.AllowVersionSkew);
  w.Key("Quit");
  writeNoArgs(w, c.Quit);
  w.Key("Start");
  if (c.Start) {
    const Options& o = c.Start->Opts;
    w.BeginObject();
    w.Key("Opts");
    w.BeginObject();
    w.Key("FrontendLogID");
    w.String(o.FrontendLogID);
    w.Key("StateKey");
    w.String(o.StateKey);
    w.Key("Prefs");
    writePrefs(w, o.Prefs);
    w.Key("UpdatePrefs");
    writePrefs(w, o.UpdatePrefs);
    w.Key("AuthKey");
    w.String(o.AuthKey);
    w.EndObject();
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("StartLoginInteractive");
  writeNoArgs(w, c.StartLoginInteractive);
  w.Key("Login");
  if (c.Login) {
    knotcfg::WriteJSON(w, *c.Login);
  } else {
    w.Null();
  }
  w.Key("Logout");
  writeNoArgs(w, c.Logout);
  w.Key("SetPrefs");
  if (c.SetPrefs) {
    w.BeginObject();
    w.Key("New");
    WriteJSON(w, c.SetPrefs->New);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("RequestEngineStatus");
  writeNoArgs(w, c.RequestEngineStatus);
  w.Key("RequestStatus");
  writeNoArgs(w, c.RequestStatus);
  w.EndObject();
}

void ReadJSON(jsonx::Reader& r, Command& c) {
  if (r.TryNull()) return;
  readObject(r, kCommandKeys, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, c.Version);
      case 1:
        return ReadJSON(r, c.AllowVersionSkew);
      case 2:
        return readNoArgs(r, c.Quit);
      case 3:
        if (r.TryNull()) return c.Start.reset();
        if (!c.Start) c.Start.emplace();
        return readObject(r, std::array<std::string_view, 1>{"Opts"}, [&](int) {
          Options& o = c.Start->Opts;
          if (r.TryNull()) return;
          readObject(r, kOptionsKeys, [&](int j) {
            switch (j) {
              case 0:
                return ReadJSON(r, o.FrontendLogID);
              case 1:
                return ReadJSON(r, o.StateKey);
              case 2:
                return readPrefs(r, o.Prefs);
              case 3:
                return readPrefs(r, o.UpdatePrefs);
              default:
                return ReadJSON(r, o.AuthKey);
            }
          });
        });
      case 4:
        return readNoArgs(r, c.StartLoginInteractive);
      case 5:
        if (r.TryNull()) return c.Login.reset();
        if (!c.Login) c.Login.emplace();
        return knotcfg::ReadJSON(r, *c.Login);
      case 6:
        return readNoArgs(r, c.Logout);
      case 7:
        if (r.TryNull()) return c.SetPrefs.reset();
        if (!c.SetPrefs) c.SetPrefs.emplace();
        return readObject(r, std::array<std::string_view, 1>{"New"},
                          [&](int) { ReadJSON(r, c.SetPrefs->New); });
      case 8:
        return readNoArgs(r, c.RequestEngineStatus);
      default:
        return readNoArgs(r, c.RequestStatus);
    }
  });
}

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
