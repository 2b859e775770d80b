/*
 * Converts the network configuration records to and from JSON and supplies the small helpers they
 * need: time values, status names, route checks and display names. Reading a record hands
 * ReadObject a table of member names and a callback that stores the value for the index it
 * receives, and nested records recurse through the ReadJSON overloads. Writing emits members in a
 * fixed order, using Member for those that must appear and OmitEmpty for those that may be left
 * out. Read errors are kept in the Reader, so code that uses a value after reading it checks Ok
 * first. InitDisplayNames works on a filled Node and joins the name helpers into the text shown to
 * people.
 */
#include "knotcfg/knotcfg.h"

#include <array>
#include <charconv>

#include "base/fmt.h"
#include "base/strings.h"

namespace wy::knotcfg {

using types::jsonx::Reader;
using types::jsonx::ReadJSON;
using types::jsonx::ReadObject;
using types::jsonx::WriteJSON;
using types::jsonx::Writer;
using types::key::ReadJSON;
using types::key::WriteJSON;
using types::opt::ReadJSON;
using types::opt::WriteJSON;
using types::views::ReadJSON;
using types::views::WriteJSON;

namespace {

// The position is the numeric value of the status, and both String and ParseMachineStatus depend
// on that. Both also have the count 4 written out, so a new name means changing all three places.
constexpr std::string_view kMachineStatusNames[] = {"machine-unknown", "machine-unauthorized",
                                                    "machine-authorized", "machine-invalid"};

// Covers ASCII only and ignores the locale; a byte of a multi-byte UTF-8 character doesn't count.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <class T>
void Member(Writer& w, std::string_view name, const T& v) {
  // The key has to come first, since the writer then expects its value. The WriteJSON overload is
  // chosen by the type of v.
  w.Key(name);
  WriteJSON(w, v);
}

// Members left out when empty, false or zero.
void OmitEmpty(Writer& w, std::string_view name, const std::string& v) {
  if (!v.empty()) Member(w, name, v);
}
// A char pointer would choose this overload, since pointer to bool beats the conversion to
// std::string; pass real strings. A plain int would be ambiguous between bool and int64_t.
void OmitEmpty(Writer& w, std::string_view name, bool v) {
  if (v) Member(w, name, v);
}
void OmitEmpty(Writer& w, std::string_view name, int64_t v) {
  if (v) Member(w, name, v);
}
template <class T>
void OmitEmpty(Writer& w, std::string_view name, const List<T>& v) {
  if (!v.empty()) Member(w, name, v);
}
template <class K, class V>
void OmitEmpty(Writer& w, std::string_view name, const Map<K, V>& v) {
  if (!v.empty()) Member(w, name, v);
}
// Decided by the text form and not by truth, because this type can also be unset.
void OmitEmpty(Writer& w, std::string_view name, const opt::Bool& v) {
  if (v.String() != "") Member(w, name, v);
}

}  // namespace

// The number is printed in hexadecimal: 255 gives "nodeid:ff".
std::string String(NodeID id) { return Sprintf("nodeid:%x", static_cast<int64_t>(id)); }
std::string String(UserID id) { return Sprintf("userid:%x", static_cast<int64_t>(id)); }

std::string_view PrefixAddr(std::string_view prefix) {
  const size_t slash = prefix.find('/');
  return slash == std::string_view::npos ? prefix : prefix.substr(0, slash);
}

// Compares exact text, so a default route has to be in one of these two spellings to be
// recognised.
bool IsExitRoute(std::string_view p) { return p == "0.0.0.0/0" || p == "::/0"; }

// ---- Time ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so that a leap day is the last day of its year and needs no special
  // case. January and February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The formula yields the days before each month counted from March: 0 for March, 31 for April,
  // 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 becomes year 1969, so era 4, yoe 369, doy 306 and doe 135080. Then 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
  // Undoes DaysFromCivil by moving the zero point back to the start of an era that begins on 1
  // March.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The terms remove the leap days before dividing by 365. For day 0, doe is 135080, and (135080 -
  // 92 + 3 - 0) / 365 gives 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here as well: 0 to 9 are March to December, and 10 and 11 are January
  // and February, which belong to the next calendar year. Hence the additions to m and y below.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// Pads with zeros on the left: 42 with width 4 gives "0042". v must not be negative, width must
// not exceed the buffer, and digits beyond width are dropped.
void AppendDigits(std::string& out, int64_t v, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; i--) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

// Stores the parts unchecked. sec counts in UTC; the offset matters just for how the time is
// printed, not for which moment it is. AppendText relies on nsec staying below one second.
Time Time::FromUnix(int64_t sec, int32_t nsec, int16_t offsetMinutes) {
  Time t;
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offsetMinutes;
  return t;
}

std::expected<Time, Error> Time::Parse(std::string_view s) {
  auto fail = [&](std::string_view why) { return std::unexpected(Errorf("parsing time %q: %s", s, why)); };
  // Reads exactly n digits at a position. It checks the bounds itself and refuses signs and
  // blanks, so it may be called beyond the end of the text.
  auto num = [&](size_t at, size_t n, int64_t& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  // Left unset on purpose: the chain below stops at the first failure, so a value is read only
  // after num has filled it.
  int64_t y, mo, d, h, mi, se;
  // Twenty characters are the least possible: 19 for date and time and one for the zone. The size
  // test has to come before the first direct index into s.
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se)) {
    return fail("not RFC 3339");
  }
  // February is allowed 29 days here; the leap-year test below then refuses 29 February in years
  // such as 1900, but not in 2000. A seconds value of 60 is refused too.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) {
    return fail("field out of range");
  }
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return fail("day out of range");
  size_t i = 19;
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    const size_t start = i;
    // The first digit is worth 100000000 ns, so ".25" gives 200000000 + 50000000. After nine
    // digits the scale is 0, so extra digits can't overflow the sum before the length check
    // refuses them.
    int32_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nsec += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start || i - start > 9) return fail("bad fraction");
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    // An offset takes six characters, sign, hh, colon and mm. The length test guards the direct
    // look at the colon.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return fail("bad offset");
    }
    off = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return fail("missing offset");
  }
  // The text must be used up, so "Z" followed by a blank is an error.
  if (i != s.size()) return fail("extra text");
  // The fields are local time, so the offset is subtracted to get UTC: 00:30 at +01:00 is 23:30 of
  // the day before. An offset is at most 23 * 60 + 59 = 1439 minutes, which fits int16_t.
  const int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return FromUnix(local - off * 60, nsec, static_cast<int16_t>(off));
}

void Time::AppendText(std::string& out) const {
  // Adds the offset back, so the text shows the same clock time that Parse read.
  const int64_t local = sec_ + offset_ * 60;
  int64_t days = local / 86400, rem = local % 86400;
  // Division rounds toward zero, so times before 1970 need a correction. Second -1 gives days 0
  // and rem -1, which become -1 and 86399: 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  AppendDigits(out, y, 4);
  out.push_back('-');
  AppendDigits(out, m, 2);
  out.push_back('-');
  AppendDigits(out, d, 2);
  out.push_back('T');
  AppendDigits(out, rem / 3600, 2);
  out.push_back(':');
  AppendDigits(out, rem / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, rem % 60, 2);
  // Trailing zeros are dropped while width shrinks along, which keeps the leading ones: 5000 ns
  // becomes 5 with width 6, printed as ".000005". The loop would not end for 0, hence the test
  // around it.
  if (nsec_ > 0) {
    int32_t n = nsec_;
    int width = 9;
    while (n % 10 == 0) {
      n /= 10;
      width--;
    }
    out.push_back('.');
    AppendDigits(out, n, width);
  }
  // An offset of zero prints as "Z", so text read with "+00:00" is written back differently but
  // means the same time.
  if (offset_ == 0) {
    out.push_back('Z');
  } else {
    const int o = offset_ < 0 ? -offset_ : offset_;
    out.push_back(offset_ < 0 ? '-' : '+');
    AppendDigits(out, o / 60, 2);
    out.push_back(':');
    AppendDigits(out, o % 60, 2);
  }
}

void ReadJSON(Reader& r, Time& t) {
  // A null leaves t as it was; it does not reset it.
  if (r.TryNull()) return;
  const std::string_view s = r.ReadStringRef();
  if (!r.Ok()) return;
  auto v = Time::Parse(s);
  if (!v) {
    r.FailWith(v.error());
    return;
  }
  t = *v;
}

void WriteJSON(Writer& w, const Time& t) {
  // The text is appended straight to the output with its own quotes; it holds only digits and a
  // few plain signs, so nothing needs escaping.
  std::string& o = w.Value();
  o.push_back('"');
  t.AppendText(o);
  o.push_back('"');
}

// ---- identifiers and enums ----

void ReadJSON(Reader& r, NodeID& v) {
  // As with times, null keeps the value already there.
  if (!r.TryNull()) v = static_cast<NodeID>(r.ReadInt());
}
void WriteJSON(Writer& w, const NodeID& v) { w.Int(static_cast<int64_t>(v)); }
void ReadJSON(Reader& r, UserID& v) {
  if (!r.TryNull()) v = static_cast<UserID>(r.ReadInt());
}
void WriteJSON(Writer& w, const UserID& v) { w.Int(static_cast<int64_t>(v)); }

std::string String(MachineStatus s) {
  const auto i = static_cast<int32_t>(s);
  if (i >= 0 && i < 4) return std::string(kMachineStatusNames[i]);
  // An unlisted value keeps its number: 7 gives "machine-unknown(7)", which ParseMachineStatus
  // turns back into 7.
  return Sprintf("machine-unknown(%d)", i);
}

std::expected<MachineStatus, Error> ParseMachineStatus(std::string_view text) {
  for (int i = 0; i < 4; i++) {
    if (text == kMachineStatusNames[i]) return static_cast<MachineStatus>(i);
  }
  constexpr std::string_view kOther = "machine-unknown(";
  if (text.starts_with(kOther) && text.ends_with(")")) {
    // The prefix ends in "(" and the text in ")", so the text is longer than the prefix and the
    // length can't go below zero. "machine-unknown(12)" has 19 characters, and 19 - 16 - 1 leaves
    // the two of "12".
    const std::string_view num = text.substr(kOther.size(), text.size() - kOther.size() - 1);
    int32_t v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // The number must fill the brackets completely: "7x" stops early and is refused, as is a value
    // too large for int32_t.
    if (ec == std::errc() && p == num.data() + num.size() && !num.empty())
      return static_cast<MachineStatus>(v);
  }
  return std::unexpected(Errorf("unknown MachineStatus %q", text));
}

void ReadJSON(Reader& r, MachineStatus& v) {
  if (r.TryNull()) return;
  const std::string_view s = r.ReadStringRef();
  if (!r.Ok()) return;
  auto st = ParseMachineStatus(s);
  if (!st) {
    r.FailWith(st.error());
    return;
  }
  v = *st;
}
void WriteJSON(Writer& w, const MachineStatus& v) { w.String(String(v)); }

void ReadJSON(Reader& r, RawJSON& v) {
  // Steps over the value and keeps its source text without interpreting it; the record changes
  // only if the reader is still without error.
  const std::string_view raw = r.Skip();
  if (r.Ok()) v.text.assign(raw);
}
void WriteJSON(Writer& w, const RawJSON& v) {
  if (v.IsNull()) {
    w.Null();
  } else {
    w.Raw(v.text);
  }
}

// ---- records ----

void ReadJSON(Reader& r, Service& v) {
  // The position of a name is the index given to the callback, so names and cases must stay in
  // step; the default branch takes the last name. The other record readers follow the same
  // pattern.
  static constexpr std::array<std::string_view, 3> kNames = {"Proto", "Port", "Description"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Proto);
      case 1:
        return ReadJSON(r, v.Port);
      default:
        return ReadJSON(r, v.Description);
    }
  });
}
void WriteJSON(Writer& w, const Service& v) {
  w.BeginObject();
  Member(w, "Proto", v.Proto);
  Member(w, "Port", v.Port);
  OmitEmpty(w, "Description", v.Description);
  w.EndObject();
}

void ReadJSON(Reader& r, NetInfo& v) {
  // Thirteen names: cases 0 to 12, with the last in the default branch. A name added in the middle
  // shifts every case after it.
  static constexpr std::array<std::string_view, 13> kNames = {
      "MappingVariesByDestIP", "HairPinning", "WorkingIPv6", "OSHasIPv6", "WorkingUDP",
      "WorkingICMPv4",         "HavePortMap", "UPnP",        "PMP",       "PCP",
      "PreferredRLAY",         "LinkType",    "RLAYLatency"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.MappingVariesByDestIP);
      case 1:
        return ReadJSON(r, v.HairPinning);
      case 2:
        return ReadJSON(r, v.WorkingIPv6);
      case 3:
        return ReadJSON(r, v.OSHasIPv6);
      case 4:
        return ReadJSON(r, v.WorkingUDP);
      case 5:
        return ReadJSON(r, v.WorkingICMPv4);
      case 6:
        return ReadJSON(r, v.HavePortMap);
      case 7:
        return ReadJSON(r, v.UPnP);
      case 8:
        return ReadJSON(r, v.PMP);
      case 9:
        return ReadJSON(r, v.PCP);
      case 10:
        return ReadJSON(r, v.PreferredRLAY);
      case 11:
        return ReadJSON(r, v.LinkType);
      default:
        return ReadJSON(r, v.RLAYLatency);
    }
  });
}
void WriteJSON(Writer& w, const NetInfo& v) {
  w.BeginObject();
  Member(w, "MappingVariesByDestIP", v.MappingVariesByDestIP);
  Member(w, "HairPinning", v.HairPinning);
  Member(w, "WorkingIPv6", v.WorkingIPv6);
  Member(w, "OSHasIPv6", v.OSHasIPv6);
  Member(w, "WorkingUDP", v.WorkingUDP);
  Member(w, "WorkingICMPv4", v.WorkingICMPv4);
  // This and the two members further down may be left out; the others are written whatever their
  // value.
  OmitEmpty(w, "HavePortMap", v.HavePortMap);
  Member(w, "UPnP", v.UPnP);
  Member(w, "PMP", v.PMP);
  Member(w, "PCP", v.PCP);
  Member(w, "PreferredRLAY", v.PreferredRLAY);
  OmitEmpty(w, "LinkType", v.LinkType);
  OmitEmpty(w, "RLAYLatency", v.RLAYLatency);
  w.EndObject();
}

void ReadJSON(Reader& r, Hostinfo& v) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "IPNVersion", "FrontendLogID", "BackendLogID",   "OS",        "OSVersion",  "Desktop",
      "Package",    "DeviceModel",   "Hostname",       "ShieldsUp", "ShareeNode", "GoArch",
      "GoVersion",  "RoutableIPs",   "RequestTags",    "Services",  "NetInfo",    "sshHostKeys",
      "Cloud",      "Userspace",     "UserspaceRouter"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.IPNVersion);
      case 1:
        return ReadJSON(r, v.FrontendLogID);
      case 2:
        return ReadJSON(r, v.BackendLogID);
      case 3:
        return ReadJSON(r, v.OS);
      case 4:
        return ReadJSON(r, v.OSVersion);
      case 5:
        return ReadJSON(r, v.Desktop);
      case 6:
        return ReadJSON(r, v.Package);
      case 7:
        return ReadJSON(r, v.DeviceModel);
      case 8:
        return ReadJSON(r, v.Hostname);
      case 9:
        return ReadJSON(r, v.ShieldsUp);
      case 10:
        return ReadJSON(r, v.ShareeNode);
      case 11:
        return ReadJSON(r, v.GoArch);
      case 12:
        return ReadJSON(r, v.GoVersion);
      case 13:
        return ReadJSON(r, v.RoutableIPs);
      case 14:
        return ReadJSON(r, v.RequestTags);
      case 15:
        return ReadJSON(r, v.Services);
      case 16:
        // Null clears the nested record. Otherwise emplace starts a fresh one, so nothing from an
        // earlier NetInfo survives in members the input doesn't mention.
        if (r.TryNull()) {
          v.NetInfo.reset();
        } else {
          ReadJSON(r, v.NetInfo.emplace());
        }
        return;
      case 17:
        return ReadJSON(r, v.SSHHostKeys);
      case 18:
        return ReadJSON(r, v.Cloud);
      case 19:
        return ReadJSON(r, v.Userspace);
      default:
        return ReadJSON(r, v.UserspaceRouter);
    }
  });
}
void WriteJSON(Writer& w, const Hostinfo& v) {
  w.BeginObject();
  OmitEmpty(w, "IPNVersion", v.IPNVersion);
  OmitEmpty(w, "FrontendLogID", v.FrontendLogID);
  OmitEmpty(w, "BackendLogID", v.BackendLogID);
  OmitEmpty(w, "OS", v.OS);
  OmitEmpty(w, "OSVersion", v.OSVersion);
  OmitEmpty(w, "Desktop", v.Desktop);
  OmitEmpty(w, "Package", v.Package);
  OmitEmpty(w, "DeviceModel", v.DeviceModel);
  OmitEmpty(w, "Hostname", v.Hostname);
  OmitEmpty(w, "ShieldsUp", v.ShieldsUp);
  OmitEmpty(w, "ShareeNode", v.ShareeNode);
  OmitEmpty(w, "GoArch", v.GoArch);
  OmitEmpty(w, "GoVersion", v.GoVersion);
  OmitEmpty(w, "RoutableIPs", v.RoutableIPs);
  OmitEmpty(w, "RequestTags", v.RequestTags);
  OmitEmpty(w, "Services", v.Services);
  // Tests whether a record is present, not what it holds: one with default values is still
  // written.
  if (v.NetInfo) Member(w, "NetInfo", *v.NetInfo);
  OmitEmpty(w, "sshHostKeys", v.SSHHostKeys);
  OmitEmpty(w, "Cloud", v.Cloud);
  OmitEmpty(w, "Userspace", v.Userspace);
  OmitEmpty(w, "UserspaceRouter", v.UserspaceRouter);
  w.EndObject();
}

void ReadJSON(Reader& r, Node& v) {
  // The stated size must equal the number of names. Too few would still compile and leave empty
  // names at the end.
  static constexpr std::array<std::string_view, 25> kNames = {"ID",
                                                              "StableID",
                                                              "Name",
                                                              "User",
                                                              "Sharer",
                                                              "Key",
                                                              "KeyExpiry",
                                                              "KeySignature",
                                                              "Machine",
                                                              "DiscoKey",
                                                              "Addresses",
                                                              "AllowedIPs",
                                                              "Endpoints",
                                                              "RLAY",
                                                              "Hostinfo",
                                                              "Created",
                                                              "Tags",
                                                              "PrimaryRoutes",
                                                              "LastSeen",
                                                              "Online",
                                                              "KeepAlive",
                                                              "MachineAuthorized",
                                                              "Capabilities",
                                                              "ComputedName",
                                                              "ComputedNameWithHost"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.ID);
      case 1:
        return ReadJSON(r, v.StableID);
      case 2:
        return ReadJSON(r, v.Name);
      case 3:
        return ReadJSON(r, v.User);
      case 4:
        return ReadJSON(r, v.Sharer);
      case 5:
        return ReadJSON(r, v.Key);
      case 6:
        return ReadJSON(r, v.KeyExpiry);
      case 7: {
        if (r.TryNull()) return;
        // The signature travels as Base64 text and is stored as decoded bytes. Null leaves the
        // stored bytes alone, and decoding is tried only on a string that was read without error.
        const std::string_view b64 = r.ReadStringRef();
        if (r.Ok() && !types::jsonx::DecodeBase64(b64, v.KeySignature)) r.Fail("illegal base64 data");
        return;
      }
      case 8:
        return ReadJSON(r, v.Machine);
      case 9:
        return ReadJSON(r, v.DiscoKey);
      case 10:
        return ReadJSON(r, v.Addresses);
      case 11:
        return ReadJSON(r, v.AllowedIPs);
      case 12:
        return ReadJSON(r, v.Endpoints);
      case 13:
        return ReadJSON(r, v.RLAY);
      case 14:
        return ReadJSON(r, v.Hostinfo);
      case 15:
        return ReadJSON(r, v.Created);
      case 16:
        return ReadJSON(r, v.Tags);
      case 17:
        return ReadJSON(r, v.PrimaryRoutes);
      case 18:
        // Null means "not known" and clears the value, unlike the plain time members, which keep
        // theirs on null.
        if (r.TryNull()) {
          v.LastSeen.reset();
        } else {
          ReadJSON(r, v.LastSeen.emplace());
        }
        return;
      case 19:
        if (r.TryNull()) {
          v.Online.reset();
        } else {
          // Three states are possible: absent, true and false.
          v.Online = r.ReadBool();
        }
        return;
      case 20:
        return ReadJSON(r, v.KeepAlive);
      case 21:
        return ReadJSON(r, v.MachineAuthorized);
      case 22:
        return ReadJSON(r, v.Capabilities);
      case 23:
        return ReadJSON(r, v.ComputedName);
      default:
        return ReadJSON(r, v.ComputedNameWithHost);
    }
  });
}

void WriteJSON(Writer& w, const Node& v) {
  w.BeginObject();
  Member(w, "ID", v.ID);
  Member(w, "StableID", v.StableID);
  Member(w, "Name", v.Name);
  Member(w, "User", v.User);
  // Checked by hand because no OmitEmpty overload takes a UserID; zero counts as no sharer.
  if (v.Sharer != UserID{}) Member(w, "Sharer", v.Sharer);
  Member(w, "Key", v.Key);
  Member(w, "KeyExpiry", v.KeyExpiry);
  if (!v.KeySignature.empty()) {
    w.Key("KeySignature");
    // The encoding goes straight into the output buffer, which saves a temporary string. Base64
    // characters need no JSON escaping, so adding the quotes by hand is enough.
    std::string& o = w.Value();
    o.push_back('"');
    types::jsonx::AppendBase64(
        o, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.KeySignature.data()),
                                    v.KeySignature.size()));
    o.push_back('"');
  }
  Member(w, "Machine", v.Machine);
  Member(w, "DiscoKey", v.DiscoKey);
  Member(w, "Addresses", v.Addresses);
  Member(w, "AllowedIPs", v.AllowedIPs);
  OmitEmpty(w, "Endpoints", v.Endpoints);
  OmitEmpty(w, "RLAY", v.RLAY);
  Member(w, "Hostinfo", v.Hostinfo);
  Member(w, "Created", v.Created);
  OmitEmpty(w, "Tags", v.Tags);
  OmitEmpty(w, "PrimaryRoutes", v.PrimaryRoutes);
  if (v.LastSeen) Member(w, "LastSeen", *v.LastSeen);
  // Tests presence, not the value, so a known false is written while an unknown state is left out.
  if (v.Online) Member(w, "Online", *v.Online);
  OmitEmpty(w, "KeepAlive", v.KeepAlive);
  OmitEmpty(w, "MachineAuthorized", v.MachineAuthorized);
  OmitEmpty(w, "Capabilities", v.Capabilities);
  OmitEmpty(w, "ComputedName", v.ComputedName);
  OmitEmpty(w, "ComputedNameWithHost", v.ComputedNameWithHost);
  w.EndObject();
}

void ReadJSON(Reader& r, UserProfile& v) {
  static constexpr std::array<std::string_view, 5> kNames = {"ID", "LoginName", "DisplayName",
                                                             "ProfilePicURL", "Roles"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.ID);
      case 1:
        return ReadJSON(r, v.LoginName);
      case 2:
        return ReadJSON(r, v.DisplayName);
      case 3:
        return ReadJSON(r, v.ProfilePicURL);
      default:
        // The value must still be consumed, or the reader would stand in front of it when the next
        // member is due.
        r.Skip();  // ignored
    }
  });
}
void WriteJSON(Writer& w, const UserProfile& v) {
  w.BeginObject();
  Member(w, "ID", v.ID);
  Member(w, "LoginName", v.LoginName);
  Member(w, "DisplayName", v.DisplayName);
  Member(w, "ProfilePicURL", v.ProfilePicURL);
  // Always an empty list, whatever was read, because the reader drops the roles.
  w.Key("Roles");
  w.Verbatim("[]");
  w.EndObject();
}

void ReadJSON(Reader& r, DNSResolver& v) {
  static constexpr std::array<std::string_view, 2> kNames = {"Addr", "BootstrapResolution"};
  ReadObject(r, kNames, [&](int i) {
    // Both ReadJSON and the callback return nothing, so "return" here just ends the call.
    if (i == 0) return ReadJSON(r, v.Addr);
    ReadJSON(r, v.BootstrapResolution);
  });
}
void WriteJSON(Writer& w, const DNSResolver& v) {
  w.BeginObject();
  OmitEmpty(w, "Addr", v.Addr);
  OmitEmpty(w, "BootstrapResolution", v.BootstrapResolution);
  w.EndObject();
}

void ReadJSON(Reader& r, DNSRecord& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"Name", "Type", "Value"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Name);
      case 1:
        return ReadJSON(r, v.Type);
      default:
        return ReadJSON(r, v.Value);
    }
  });
}
void WriteJSON(Writer& w, const DNSRecord& v) {
  w.BeginObject();
  Member(w, "Name", v.Name);
  // An empty type is left out, while name and value appear even when empty.
  OmitEmpty(w, "Type", v.Type);
  Member(w, "Value", v.Value);
  w.EndObject();
}

void ReadJSON(Reader& r, DNSConfig& v) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Resolvers", "FallbackResolvers", "Routes",      "Domains",      "CertDomains",
      "Proxied",   "PerDomain",         "Nameservers", "ExtraRecords", "ExitNodeFilteredSet"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Resolvers);
      case 1:
        return ReadJSON(r, v.FallbackResolvers);
      case 2:
        return ReadJSON(r, v.Routes);
      case 3:
        return ReadJSON(r, v.Domains);
      case 4:
        return ReadJSON(r, v.CertDomains);
      case 5:
        return ReadJSON(r, v.Proxied);
      case 6:
        return ReadJSON(r, v.PerDomain);
      case 7:
        return ReadJSON(r, v.Nameservers);
      case 8:
        return ReadJSON(r, v.ExtraRecords);
      default:
        return ReadJSON(r, v.ExitNodeFilteredSet);
    }
  });
}
void WriteJSON(Writer& w, const DNSConfig& v) {
  w.BeginObject();
  OmitEmpty(w, "Resolvers", v.Resolvers);
  OmitEmpty(w, "FallbackResolvers", v.FallbackResolvers);
  OmitEmpty(w, "Routes", v.Routes);
  OmitEmpty(w, "Domains", v.Domains);
  OmitEmpty(w, "CertDomains", v.CertDomains);
  OmitEmpty(w, "Proxied", v.Proxied);
  OmitEmpty(w, "PerDomain", v.PerDomain);
  OmitEmpty(w, "Nameservers", v.Nameservers);
  OmitEmpty(w, "ExtraRecords", v.ExtraRecords);
  // The one member here that is written even when empty.
  Member(w, "ExitNodeFilteredSet", v.ExitNodeFilteredSet);
  w.EndObject();
}

void ReadJSON(Reader& r, RLAYNode& v) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "Name",     "RegionID", "HostName", "CertName",         "IPv4",      "IPv6",
      "STUNPort", "STUNOnly", "RLAYPort", "InsecureForTests", "STUNTestIP"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Name);
      case 1:
        return ReadJSON(r, v.RegionID);
      case 2:
        return ReadJSON(r, v.HostName);
      case 3:
        return ReadJSON(r, v.CertName);
      case 4:
        return ReadJSON(r, v.IPv4);
      case 5:
        return ReadJSON(r, v.IPv6);
      case 6:
        return ReadJSON(r, v.STUNPort);
      case 7:
        return ReadJSON(r, v.STUNOnly);
      case 8:
        return ReadJSON(r, v.RLAYPort);
      case 9:
        return ReadJSON(r, v.InsecureForTests);
      default:
        return ReadJSON(r, v.STUNTestIP);
    }
  });
}
void WriteJSON(Writer& w, const RLAYNode& v) {
  w.BeginObject();
  // Name, region and host name always appear. The rest are left out at their defaults, so a port
  // of 0 and a missing port look the same to a reader.
  Member(w, "Name", v.Name);
  Member(w, "RegionID", v.RegionID);
  Member(w, "HostName", v.HostName);
  OmitEmpty(w, "CertName", v.CertName);
  OmitEmpty(w, "IPv4", v.IPv4);
  OmitEmpty(w, "IPv6", v.IPv6);
  OmitEmpty(w, "STUNPort", v.STUNPort);
  OmitEmpty(w, "STUNOnly", v.STUNOnly);
  OmitEmpty(w, "RLAYPort", v.RLAYPort);
  OmitEmpty(w, "InsecureForTests", v.InsecureForTests);
  OmitEmpty(w, "STUNTestIP", v.STUNTestIP);
  w.EndObject();
}

void ReadJSON(Reader& r, RLAYRegion& v) {
  static constexpr std::array<std::string_view, 5> kNames = {"RegionID", "RegionCode", "RegionName", "Avoid",
                                                             "Nodes"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.RegionID);
      case 1:
        return ReadJSON(r, v.RegionCode);
      case 2:
        return ReadJSON(r, v.RegionName);
      case 3:
        return ReadJSON(r, v.Avoid);
      default:
        return ReadJSON(r, v.Nodes);
    }
  });
}
void WriteJSON(Writer& w, const RLAYRegion& v) {
  w.BeginObject();
  Member(w, "RegionID", v.RegionID);
  Member(w, "RegionCode", v.RegionCode);
  Member(w, "RegionName", v.RegionName);
  OmitEmpty(w, "Avoid", v.Avoid);
  // Written even without nodes, so a region always carries this member.
  Member(w, "Nodes", v.Nodes);
  w.EndObject();
}

void ReadJSON(Reader& r, RLAYMap& v) {
  // The two names differ in their first letter's case; the writer below has to use the same
  // spelling.
  static constexpr std::array<std::string_view, 2> kNames = {"Regions", "omitDefaultRegions"};
  ReadObject(r, kNames, [&](int i) {
    if (i == 0) return ReadJSON(r, v.Regions);
    ReadJSON(r, v.OmitDefaultRegions);
  });
}
void WriteJSON(Writer& w, const RLAYMap& v) {
  w.BeginObject();
  Member(w, "Regions", v.Regions);
  OmitEmpty(w, "omitDefaultRegions", v.OmitDefaultRegions);
  w.EndObject();
}

void ReadJSON(Reader& r, Oauth2Token& v) {
  static constexpr std::array<std::string_view, 4> kNames = {"access_token", "token_type", "refresh_token",
                                                             "expiry"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.AccessToken);
      case 1:
        return ReadJSON(r, v.TokenType);
      case 2:
        return ReadJSON(r, v.RefreshToken);
      default:
        return ReadJSON(r, v.Expiry);
    }
  });
}
void WriteJSON(Writer& w, const Oauth2Token& v) {
  w.BeginObject();
  // The tokens are written in clear text, so the output needs the same care as the tokens
  // themselves. Access token and expiry are always present.
  Member(w, "access_token", v.AccessToken);
  OmitEmpty(w, "token_type", v.TokenType);
  OmitEmpty(w, "refresh_token", v.RefreshToken);
  Member(w, "expiry", v.Expiry);
  w.EndObject();
}

// ---- names ----

std::string TrimSuffix(std::string_view name, std::string_view suffix) {
  std::string_view n = name;
  // Drops one dot at the end of the name and one at either end of the suffix, so "corp.example",
  // ".corp.example" and "corp.example." all work alike.
  if (n.ends_with('.')) n.remove_suffix(1);
  if (suffix.ends_with('.')) suffix.remove_suffix(1);
  if (suffix.starts_with('.')) suffix.remove_prefix(1);
  std::string_view out = name;
  // The suffix must follow a dot and leave something in front. With "corp.example",
  // "pc.corp.example." is cut to "pc.", "xcorp.example" stays whole, and so does a name equal to
  // the suffix.
  if (!suffix.empty() && n.size() > suffix.size() && n.ends_with(suffix) &&
      n[n.size() - suffix.size() - 1] == '.') {
    out = n.substr(0, n.size() - suffix.size());
  }
  // Removes the dot left by the cut, or the name's own final dot when nothing was cut.
  if (out.ends_with('.')) out.remove_suffix(1);
  return std::string(out);
}

std::string SanitizeHostname(std::string_view h) {
  // Each ending is tried once, in this order and with exact case: "pc.lan.local" loses both and
  // gives "pc", while "pc.local.lan" loses just ".lan" and ends as "pc-local".
  for (std::string_view s : {".local", ".localdomain", ".lan"}) {
    if (h.ends_with(s)) h.remove_suffix(s.size());
  }
  // A DNS label holds at most 63 bytes. Cutting before the trimming below matters, since the cut
  // may leave a dash or dot at the end. Input without an ASCII letter or digit ends up empty.
  if (h.size() > 63) h = h.substr(0, 63);
  while (!h.empty() && !IsAlnum(h.front())) h.remove_prefix(1);
  while (!h.empty() && !IsAlnum(h.back())) h.remove_suffix(1);
  std::string out;
  out.reserve(h.size());
  for (char c : h) {
    // Letters become lower case, common separators become dashes and other characters vanish, so
    // "My PC_1" gives "my-pc-1". The result can get shorter but never longer.
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (IsAlnum(c) || c == '-') {
      out.push_back(c);
    } else if (c == ' ' || c == '.' || c == '@' || c == '_') {
      out.push_back('-');
    }
  }
  return out;
}

bool Node::IsExitNodeOffer() const {
  // One default route of either address family is enough; an empty list gives false.
  for (const auto& p : AllowedIPs) {
    if (IsExitRoute(p)) return true;
  }
  return false;
}

void Node::InitDisplayNames(std::string_view networkMagicDNSSuffix) {
  // Name, Hostinfo and Key have to be filled in before this call, because the results are stored
  // and don't follow later changes.
  std::string name = TrimSuffix(Name, networkMagicDNSSuffix);
  std::string host;
  if (Hostinfo.Valid()) host = SanitizeHostname(Hostinfo->Hostname);
  // A host name that differs from the node's name only in case adds nothing, so it is dropped
  // instead of being repeated in brackets.
  if (ToLower(host) == ToLower(name)) host.clear();
  // Without a name the host name takes its place and is cleared, which keeps it from showing up
  // twice.
  if (name.empty()) {
    name = std::move(host);
    host.clear();
  }
  // The last resort is the key's text, used when the name and the host name are both empty.
  if (name.empty()) name = Key.String();
  ComputedName = name;
  // "pc.corp.example." with the suffix "corp.example" and host name "Work-Laptop" gives "pc" and
  // "pc (work-laptop)"; with host name "PC" both are "pc".
  ComputedNameWithHost = host.empty() ? name : Sprintf("%s (%s)", name, host);
}

}  // namespace wy::knotcfg
