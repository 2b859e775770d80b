/*
 * Carries requests to the backend as encoded commands and hands the backend's messages to the
 * notify callback. Each request method fills in a fresh Command and passes it to send, which
 * stamps the version, encodes it and gives the bytes to sendCommandMsg. In the other direction
 * GotNotifyMsg decodes the bytes and checks the version before it calls notify.
 */
#include "ipn/backend_client.h"

#include "base/logsafe.h"
#include "base/stdlog.h"
#include "ipn/ipc_version.h"

namespace wy::ipn {

namespace {
// An escaped NUL in the JSON text: worth a log line, never fatal.
constexpr std::string_view kEscapedZero = "\\u0000";
}  // namespace

std::string DecodeFailureLine(std::string_view b, const Error& err) {
  // The message may hold this device's private keys and be megabytes long:
  // the line shows a redacted excerpt, never the message itself.
  return Sprintf("BackendClient.Notify: cannot decode message (length=%d, %#q): %v", b.size(), LogExcerpt(b),
                 LogExcerpt(err.Message()));
}

void BackendClient::GotNotifyMsg(std::string_view b) {
  if (b.empty()) return;
  if (b.find(kEscapedZero) != std::string_view::npos) {
    stdlog::Printf("[unexpected] zero byte in BackendClient.GotNotifyMsg message: %q", LogExcerpt(b));
  }
  auto decoded = DecodeNotify(b);
  // The dereference below relies on Fatal not returning.
  if (!decoded) stdlog::Fatal(DecodeFailureLine(b, decoded.error()));
  Notify n = std::move(*decoded);
  if (n.Version != IPCVersion() && !AllowVersionSkew) {
    std::string vs =
        Sprintf("GotNotify: Version mismatch! frontend=%#v backend=%#v", IPCVersion(), n.Version);
    logf("%s", vs);
    // The callback gets only the backend's version and the error text; the rest of the decoded
    // message is dropped.
    Notify mismatch;
    mismatch.Version = std::move(n.Version);
    mismatch.ErrMessage = std::move(vs);
    n = std::move(mismatch);
  }
  if (notify) notify(std::move(n));
}

void BackendClient::send(Command cmd) {
  cmd.Version = IPCVersion();
  const std::string b = EncodeCommand(cmd);
  if (b.find(kEscapedZero) != std::string::npos) {
    stdlog::Printf("[unexpected] zero byte in BackendClient.send command");
  }
  sendCommandMsg(b);
}

void BackendClient::Start(const Options& opts) {
  Command c;
  c.Start = StartArgs{opts};
  send(std::move(c));
}

void BackendClient::StartLoginInteractive() {
  Command c;
  // A request without arguments is expressed by the field being present, so it must be emplaced
  // even though it holds nothing.
  c.StartLoginInteractive.emplace();
  send(std::move(c));
}

void BackendClient::Logout() {
  Command c;
  c.Logout.emplace();
  send(std::move(c));
}

void BackendClient::SetPrefs(const Prefs& p) {
  Command c;
  c.SetPrefs = SetPrefsArgs{p};
  send(std::move(c));
}

void BackendClient::Login(const knotcfg::Oauth2Token& token) {
  Command c;
  c.Login = token;
  send(std::move(c));
}

void BackendClient::Quit() {
  Command c;
  c.Quit.emplace();
  send(std::move(c));
}

void BackendClient::RequestEngineStatus() {
  Command c;
  c.RequestEngineStatus.emplace();
  send(std::move(c));
}

void BackendClient::RequestStatus() {
  Command c;
  // This flag travels in the command; the version check in GotNotifyMsg reads the client's own
  // member instead.
  c.AllowVersionSkew = true;
  c.RequestStatus.emplace();
  send(std::move(c));
}

}  // namespace wy::ipn
