#pragma once

// Notifications from the daemon: its state, preferences and network map.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/prefs.h"
#include "ipn/state.h"
#include "types/jsonx/jsonx.h"
#include "types/netmap/netmap.h"

namespace wy::ipn {

// An empty record ({}) whose presence is the message.
struct Empty {
  bool operator==(const Empty&) const = default;
};

// Absent fields are nullopt or empty. Copies share the network map, which is
// read-only once decoded.
struct Notify {
  static constexpr std::string_view kGoType = "ipn.Notify";

  std::string Version;  // the daemon's protocol version text
  std::optional<std::string> ErrMessage;
  std::optional<Empty> LoginFinished;
  std::optional<ipn::State> State;
  std::optional<ipn::Prefs> Prefs;
  std::shared_ptr<const types::netmap::NetworkMap> NetMap;
  std::optional<ipnstate::EngineStatus> Engine;
  std::optional<std::string> BrowseToURL;
  std::optional<std::string> BackendLogID;
  std::optional<Empty> FilesWaiting;
  std::vector<ipnstate::PartialFile> IncomingFiles;
  std::optional<uint16_t> LocalTCPPort;

  // For logs: "Notify{state=Running}"; the login address is never shown.
  std::string String() const;
};

// Decodes one message. A missing key or null leaves a field absent; unknown
// keys are ignored. Errors are returned: BackendClient::GotNotifyMsg is the
// caller that ends the process on them.
std::expected<Notify, Error> DecodeNotify(std::string_view json);

// Writes every key, absent ones as null, except FilesWaiting, IncomingFiles
// and LocalTCPPort, which are left out when absent or empty.
std::string EncodeNotify(const Notify& n);
// The same, with the network map given as its JSON text (written as it is,
// in the map's place) instead of n.NetMap.
std::string EncodeNotify(const Notify& n, std::string_view netMapJSON);
// The network map alone, as EncodeNotify writes it.
std::string EncodeNetMap(const types::netmap::NetworkMap& nm);

void ReadJSON(types::jsonx::Reader& r, Notify& n);
void WriteJSON(types::jsonx::Writer& w, const Notify& n);

}  // namespace wy::ipn
