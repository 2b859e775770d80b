#pragma once

// What the backend does with the control's events, apart from the control.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/webview2_com_windows.h"

namespace wy::webview {

// Grants the page's requests to read the clipboard; leaves the others to the
// control's defaults.
void GrantClipboardRead(wv2::ICoreWebView2PermissionRequestedEventArgs* args);

// The page's message as text, or nullopt when the page posted something other
// than a string.
std::optional<std::string> WebMessageText(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);

// Hands the page's message to the bridge with the address of the document
// that sent it; a message that is not a string is no call.
void AnswerWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args, Bridge& bridge);

// Cancels a navigation of the page or one of its frames that the bridge
// refuses (an address that cannot be read included). Only a navigation the
// user started, not a redirect, counts as the user's.
void DecideNavigation(wv2::ICoreWebView2NavigationStartingEventArgs* args, Bridge& bridge);

// Handles every new-window request without giving it a window, so the control
// makes none (window.open returns null); the bridge decides about the address.
void RefuseNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args, Bridge& bridge);

// The scripts registered to run in every document (the invoke shim, the
// host functions' stubs). The control applies a registration asynchronously
// and reports it done; a navigation started before then may load its document
// without the script, and the page would wait for its host forever.
class DocumentScripts {
 public:
  // The control's AddScriptToExecuteOnDocumentCreated.
  using AddFn = std::function<HRESULT(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done)>;
  explicit DocumentScripts(AddFn add) : add_(std::move(add)) {}

  // Registers js; Wait waits for its completion.
  void Add(const std::wstring& js);
  // Pumps this thread's messages (the completions arrive through them) until
  // every registration so far has completed, or timeout has passed. Fails when
  // a registration failed or did not complete in time, or when the message
  // loop was asked to end meanwhile (the quit message is posted again).
  Error Wait(std::chrono::milliseconds timeout);

 private:
  struct State {
    int pending = 0;
    Error err;  // the first failure
  };
  AddFn add_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace wy::webview
