#pragma once

// WebView: one web view of any backend, with the calls into the page that the
// window application makes (CallJs, InjectCSS) and SetFocus.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/webview.h"

namespace wy::webview {

// "name(a,b);" from the arguments' JSON; an argument that could not be
// encoded is left out.
std::string CallJsScript(std::string_view name, const std::vector<std::expected<std::string, Error>>& args);
// A call of the fixed script function that adds css to the page as a style element.
std::string InjectCSSScript(std::string_view css);

class WebView {
 public:
  explicit WebView(std::unique_ptr<Interface> w);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  Error Bind(std::string_view name, Binding fn) { return w_->Bind(name, std::move(fn)); }
  void Destroy() { w_->Destroy(); }
  void Dispatch(std::function<void()> fn) { w_->Dispatch(std::move(fn)); }
  void Eval(std::string_view js) { w_->Eval(js); }
  void Init(std::string_view js) { w_->Init(js); }
  void Navigate(std::string_view url) { w_->Navigate(url); }
  void SetOpener(std::function<void(std::string_view url)> open) { w_->SetOpener(std::move(open)); }
  Error Run() { return w_->Run(); }
  void SetSize(int width, int height, Hint hint) { w_->SetSize(width, height, hint); }
  void SetTitle(std::string_view title) { w_->SetTitle(title); }
  void Terminate() { w_->Terminate(); }
  void* Window() { return w_->Window(); }

  // Calls the page's function name with the arguments as JSON; from any thread.
  template <class... A>
  void CallJs(std::string_view name, const A&... args) {
    evalLater(CallJsScript(name, {ToJSON(args)...}));
  }
  // Calls the page's function name with one argument: JSON text from the
  // program's own encoder, which a script takes as it is. The text becomes the
  // script in place, so a big one is not copied again; from any thread.
  void CallJsWithJSON(std::string_view name, std::string json) {
    std::string head(name);
    head += '(';
    json.insert(0, head);
    json += ");";
    evalLater(std::move(json));
  }
  // Adds a style sheet to the current page; from any thread.
  void InjectCSS(std::string_view css) { evalLater(InjectCSSScript(css)); }

 private:
  friend void SetFocus(WebView& w);
  struct FocusTarget;

  void evalLater(std::string js);

  std::unique_ptr<Interface> w_;
  std::shared_ptr<FocusTarget> focus_;
};

// Brings the window to the front 100 ms from now, from any thread: restores a
// minimized window, else raises it above the others without keeping it there.
// Nothing happens once the WebView is gone.
void SetFocus(WebView& w);

namespace detail {
// Per platform, on the UI thread: the raise of SetFocus for a top-level window
// as Interface::Window returns it.
void BringToFront(void* window);
}  // namespace detail

}  // namespace wy::webview
