#include "cmd/wyrelink-gui/webview/legacy/web_browser.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cmd/wyrelink-gui/webview/bridge.h"

namespace wy::webview {

namespace {

class webBrowser final : public Interface {
 public:
  webBrowser(bool debug, LegacyMaker make)
      : make_(std::move(make)),
        bridge_([this](std::string js) { Dispatch([this, js = std::move(js)] { Eval(js); }); }) {
    setting.Debug = debug;
    // The call is answered only while the window shows its own page.
    setting.ExternalInvokeCallback = [this](legacy::Window& w, std::string_view text) {
      bridge_.Handle(text, w.Location());
    };
    setting.NavigationCallback = [this](legacy::Window&, std::string_view url, bool newWindow, bool user) {
      if (!newWindow) return bridge_.AllowNavigation(url, user);
      bridge_.RefuseNewWindow(url, user);
      return false;
    };
  }

  ~webBrowser() override {
    // Work still held back is freed here with its captures; the window goes
    // before the bridge its callback leads to.
    std::unique_ptr<legacy::Window> w;
    {
      std::lock_guard l(m_);
      w = std::move(wb_);
      lazyDispaths_.clear();
    }
  }

  Error Bind(std::string_view name, Binding fn) override {
    auto stub = bridge_.Bind(name, std::move(fn));
    if (!stub) return stub.error();
    Eval(*stub);
    return {};
  }

  // Ends the loop from any thread; Run then returns and the window goes with
  // the web view.
  void Destroy() override { Terminate(); }

  void Dispatch(std::function<void()> fn) override {
    std::lock_guard l(m_);
    if (ended_) return;
    if (wb_) {
      wb_->Dispatch(std::move(fn));
    } else {
      lazyDispaths_.push_back(std::move(fn));
    }
  }

  void Eval(std::string_view js) override {
    std::unique_lock l(m_);
    if (!wb_) {
      if (!ended_) lazyDispaths_.push_back([this, js = std::string(js)] { Eval(js); });
      return;
    }
    legacy::Window* w = wb_.get();
    l.unlock();
    // A script that cannot run changes nothing; the page stays as it was.
    (void)w->Eval(js);
  }

  void Init(std::string_view js) override { initJs = std::string(js); }

  void Navigate(std::string_view url) override {
    setting.URL = std::string(url);
    bridge_.SetHome(legacy::DocumentAddress(url));
  }

  void SetOpener(std::function<void(std::string_view url)> open) override {
    bridge_.SetOpener(std::move(open));
  }

  Error Run() override {
    {
      std::lock_guard l(m_);
      if (ended_) return {};  // ended before it began
    }
    auto made = make_(setting);
    std::unique_lock l(m_);
    if (!made) {
      ended_ = true;
      auto held = std::move(lazyDispaths_);
      l.unlock();
      return made.error();  // held goes here, with what it captured
    }
    wb_ = std::move(*made);
    legacy::Window* w = wb_.get();
    // Queued under the lock: nothing dispatched from another thread can run
    // before the replay.
    w->Dispatch([this, w, held = std::move(lazyDispaths_)] {
      (void)w->Eval(kPromisePolyfill);
      if (!initJs.empty()) (void)w->Eval(initJs);
      for (const auto& fn : held) fn();
    });
    lazyDispaths_.clear();
    l.unlock();
    w->Run();
    l.lock();
    ended_ = true;
    return {};
  }

  void SetSize(int width, int height, Hint hint) override {
    setting.Width = width;
    setting.Height = height;
    setting.Resizable = hint != Hint::kFixed;
  }

  void SetTitle(std::string_view title) override {
    setting.Title = std::string(title);
    std::lock_guard l(m_);
    if (wb_) wb_->SetTitle(title);
  }

  void Terminate() override {
    std::lock_guard l(m_);
    if (wb_) {
      wb_->Terminate();
    } else {
      ended_ = true;  // Run will not start a loop that is already over
      lazyDispaths_.clear();
    }
  }

  void* Window() override {
    std::lock_guard l(m_);
    return wb_ ? wb_->Handle() : nullptr;
  }

 private:
  LegacyMaker make_;
  Bridge bridge_;
  // The UI thread's own: read and written before Run and by it.
  legacy::Settings setting;
  std::string initJs;

  std::mutex m_;
  std::unique_ptr<legacy::Window> wb_;               // under m_; set by Run
  std::vector<std::function<void()>> lazyDispaths_;  // under m_; until wb_ is set
  bool ended_ = false;                               // under m_: the loop is over, or never starts
};

}  // namespace

std::unique_ptr<Interface> NewWebBrowser(bool debug, LegacyMaker make) {
  return std::make_unique<webBrowser>(debug, std::move(make));
}

}  // namespace wy::webview
