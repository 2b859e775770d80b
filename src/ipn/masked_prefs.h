#pragma once

// A partial edit of the preferences: a whole Prefs plus one flag per field
// saying which fields the edit sets. Persist has no flag: edits never change it.

#include <string>
#include <string_view>

#include "ipn/prefs.h"
#include "types/jsonx/jsonx.h"

namespace wy::ipn {

// Each flag belongs to a row of the field table (prefs_fields.h), which the
// build checks.
struct MaskedPrefs {
  static constexpr std::string_view kGoType = "ipn.MaskedPrefs";

  ipn::Prefs Prefs;
  bool ControlURLSet = false;
  bool RouteAllSet = false;
  bool AllowSingleHostsSet = false;
  bool ExitNodeIDSet = false;
  bool ExitNodeIPSet = false;
  bool ExitNodeAllowLANAccessSet = false;
  bool CorpDNSSet = false;
  bool RunSSHSet = false;
  bool WantRunningSet = false;
  bool LoggedOutSet = false;
  bool ShieldsUpSet = false;
  bool AdvertiseTagsSet = false;
  bool HostnameSet = false;
  bool NotepadURLsSet = false;
  bool ForceDaemonSet = false;
  bool AdvertiseRoutesSet = false;
  bool NoSNATSet = false;
  bool NetfilterModeSet = false;
  bool OperatorUserSet = false;

  // "MaskedPrefs{WantRunning=true ExitNodeID=\"n1\"}": the set fields in
  // order, strings and string lists quoted.
  std::string Pretty() const;
  std::string String() const { return Pretty(); }
};

// "MaskedPrefs{<nil>}" for an absent edit.
std::string Pretty(const MaskedPrefs* m);

// Copies every field whose flag is set from the edit into p.
void ApplyEdits(Prefs& p, const MaskedPrefs& m);
// The same for a record that may be absent: an absent one is a programming
// error that stops the process with "can't edit nil Prefs".
void ApplyEdits(Prefs* p, const MaskedPrefs& m);

// JSON: the Prefs fields at the top level, then the flags, each left out when
// false.
void ReadJSON(types::jsonx::Reader& r, MaskedPrefs& m);
void WriteJSON(types::jsonx::Writer& w, const MaskedPrefs& m);

}  // namespace wy::ipn
