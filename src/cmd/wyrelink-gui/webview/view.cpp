#include "cmd/wyrelink-gui/webview/view.h"

#include <chrono>
#include <mutex>

#include "base/timer.h"

namespace wy::webview {

const Error ErrNoWebEngine = Error::New("the web engine is missing or broken");

// What a pending SetFocus reaches: the web view until its WebView is destroyed.
struct WebView::FocusTarget {
  std::mutex mu;
  Interface* w = nullptr;
};

WebView::WebView(std::unique_ptr<Interface> w) : w_(std::move(w)), focus_(std::make_shared<FocusTarget>()) {
  focus_->w = w_.get();
}

WebView::~WebView() {
  std::lock_guard l(focus_->mu);
  focus_->w = nullptr;
}

void WebView::evalLater(std::string js) {
  w_->Dispatch([w = w_.get(), js = std::move(js)] { w->Eval(js); });
}

std::string CallJsScript(std::string_view name, const std::vector<std::expected<std::string, Error>>& args) {
  std::string js(name);
  js += "(";
  bool first = true;
  for (const auto& a : args) {
    if (!a) continue;
    if (!first) js += ",";
    js += *a;
    first = false;
  }
  js += ");";
  return js;
}

std::string InjectCSSScript(std::string_view css) {
  // The style sheet goes in through styleSheet.cssText where the engine has it
  // (old MSHTML), else as a text node.
  constexpr std::string_view kInject =
      "(function(css) {"
      " var style = document.createElement('style');"
      " var head = document.head || document.getElementsByTagName('head')[0];"
      " style.setAttribute('type', 'text/css');"
      " if (style.styleSheet) { style.styleSheet.cssText = css; }"
      " else { style.appendChild(document.createTextNode(css)); }"
      " head.appendChild(style);"
      " })(";
  std::string js(kInject);
  js += ToJSON(std::string_view(css)).value_or("\"\"");
  js += ")";
  return js;
}

void SetFocus(WebView& w) {
  AfterFunc(std::chrono::milliseconds(100), [target = w.focus_] {
    std::lock_guard l(target->mu);
    if (!target->w) return;
    // Dispatched work runs only while the web view lives, so the pointer
    // holds when the raise runs.
    target->w->Dispatch([w = target->w] { detail::BringToFront(w->Window()); });
  });
}

}  // namespace wy::webview
