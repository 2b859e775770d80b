#pragma once

// The front end's side of one daemon connection: turns calls into encoded
// commands and received messages into notifications.

#include <functional>
#include <string>
#include <string_view>

#include "ipn/command.h"
#include "ipn/notify.h"
#include "ipn/prefs.h"
#include "types/knotcfg/knotcfg.h"
#include "types/logger/logger.h"

namespace wy::ipn {

// The log line of a message that cannot be decoded: its length, a redacted
// excerpt of at most about a kilobyte, and the decoder's error.
std::string DecodeFailureLine(std::string_view b, const Error& err);

class BackendClient {
 public:
  // Writes one encoded command to the connection, framing included. Called
  // from any task that sends; the writer keeps whole messages apart (WriteMsg).
  using SendFn = std::function<void(std::string_view msg)>;
  using NotifyFn = std::function<void(Notify n)>;

  BackendClient(types::logger::Logf logf, SendFn sendCommandMsg, NotifyFn notify = {})
      : logf(std::move(logf)), sendCommandMsg(std::move(sendCommandMsg)), notify(std::move(notify)) {}

  // Replaces the notification callback; call it before messages arrive.
  void SetNotifyCallback(NotifyFn fn) { notify = std::move(fn); }

  // Decodes one message and hands it to the callback, in the caller's task. An
  // empty message is ignored. A message that cannot be decoded ends the
  // process (status 1) after a log line. A notification of another protocol
  // version is replaced by one holding only its Version and an ErrMessage
  // "GotNotify: Version mismatch! ...", unless AllowVersionSkew.
  void GotNotifyMsg(std::string_view b);

  void Start(const Options& opts);
  void StartLoginInteractive();
  void Logout();
  void SetPrefs(const Prefs& p);
  void Login(const knotcfg::Oauth2Token& token);
  void Quit();
  void RequestEngineStatus();
  void RequestStatus();

  // When true, notifications of another version are passed on unchanged.
  bool AllowVersionSkew = false;

 private:
  // Stamps the version, encodes and hands the bytes to sendCommandMsg.
  void send(Command cmd);

  types::logger::Logf logf;
  SendFn sendCommandMsg;
  NotifyFn notify;
};

}  // namespace wy::ipn
