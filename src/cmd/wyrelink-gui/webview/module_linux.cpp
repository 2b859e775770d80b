// The web view on Linux: the engine module (engine_linux.h), loaded at the
// first view, with the bridge to the page kept here in the program.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/fmt.h"
#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/engine_linux.h"
#include "cmd/wyrelink-gui/webview/view.h"
#include "cmd/wyrelink-gui/webview/webview.h"

namespace wy::webview {

namespace {

static_assert(static_cast<int>(Hint::kNone) == 0 && static_cast<int>(Hint::kFixed) == 1 &&
              static_cast<int>(Hint::kMin) == 2 && static_cast<int>(Hint::kMax) == 3);

// The module of the last view made: every window handed to BringToFront and
// Command is one of its windows.
std::atomic<const engine::Module*> inUse{nullptr};

std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::expected<std::string, Error> executablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size())
    return std::unexpected(Error::New("cannot read the program's own path from /proc/self/exe"));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The module beside this program, loaded once for the process.
std::expected<const engine::Module*, Error> programModule() {
  static std::mutex mu;
  static std::expected<const engine::Module*, Error> loaded = std::unexpected(Error{});
  static bool tried = false;
  std::lock_guard l(mu);
  if (tried) return loaded;
  tried = true;
  auto exe = executablePath();
  if (!exe) return loaded = std::unexpected(exe.error());
  const std::vector<std::string> paths = ModulePaths(*exe);
  for (const auto& p : paths) {
    if (access(p.c_str(), F_OK) == 0) return loaded = LoadModule(p);
  }
  return loaded = std::unexpected(Errorf("web engine module %s is missing: looked in %s and %s",
                                         engine::kModuleName, folderOf(paths[0]), folderOf(paths[1])));
}

class moduleView final : public Interface {
 public:
  moduleView()
      : bridge_(
            [this](std::string js) { view_->Dispatch([this, js = std::move(js)] { view_->Eval(js); }); }) {}

  // Made by make(); view_ is set before any call.
  engine::Events events() {
    return engine::Events{
        .message = [this](std::string_view text, std::string_view uri) { bridge_.Handle(text, uri); },
        .navigate =
            [this](std::string_view url, bool user, bool newWindow) {
              if (!newWindow) return bridge_.AllowNavigation(url, user);
              bridge_.RefuseNewWindow(url, user);
              return false;
            },
    };
  }
  void setView(std::unique_ptr<engine::View> v) { view_ = std::move(v); }

  Error Bind(std::string_view name, Binding fn) override {
    auto stub = bridge_.Bind(name, std::move(fn));
    if (!stub) return stub.error();
    view_->Init(*stub);
    view_->Eval(*stub);
    return {};
  }
  void Destroy() override { view_->Destroy(); }
  void Dispatch(std::function<void()> fn) override { view_->Dispatch(std::move(fn)); }
  void Eval(std::string_view js) override { view_->Eval(js); }
  void Init(std::string_view js) override { view_->Init(js); }
  void Navigate(std::string_view url) override {
    bridge_.SetHome(url);
    view_->Load(url);
  }
  void SetOpener(std::function<void(std::string_view url)> open) override {
    bridge_.SetOpener(std::move(open));
  }
  Error Run() override {
    view_->Run();
    return {};
  }
  void SetSize(int width, int height, Hint hint) override {
    view_->SetSize(width, height, static_cast<int>(hint));
  }
  void SetTitle(std::string_view title) override { view_->SetTitle(title); }
  void Terminate() override { view_->Terminate(); }
  void* Window() override { return view_->Window(); }

 private:
  // The view goes first: once it is gone no page message or dispatched reply
  // reaches the bridge.
  Bridge bridge_;
  std::unique_ptr<engine::View> view_;
};

}  // namespace

std::vector<std::string> ModulePaths(std::string_view exePath) {
  const std::string dir = folderOf(exePath);
  const std::string up = folderOf(dir);
  return {(dir == "/" ? std::string() : dir) + "/" + engine::kModuleName,
          (up == "/" ? std::string() : up) + "/" + WY_ENGINE_MODULE_DIR + "/" + engine::kModuleName};
}

std::expected<const engine::Module*, Error> LoadModule(const std::string& path) {
  // A module that fails a check stays mapped: it may have started what it
  // links (GLib types), and the window process ends after the report anyway.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    return std::unexpected(Errorf("web engine module cannot be loaded: %s", why ? why : path));
  }
  auto entry = reinterpret_cast<engine::EntryFn>(dlsym(h, engine::kEntryPoint));
  if (!entry)
    return std::unexpected(Errorf("web engine module %s has no entry point %s", path, engine::kEntryPoint));
  const engine::Module* m = entry();
  if (!m) return std::unexpected(Errorf("web engine module %s offers no engine", path));
  if (m->abi != engine::kABI)
    return std::unexpected(Errorf("web engine module %s is version %d; this program needs version %d", path,
                                  m->abi, engine::kABI));
  return m;
}

std::expected<std::unique_ptr<Interface>, Error> NewWithModule(const engine::Module& m, bool debug) {
  auto w = std::make_unique<moduleView>();
  std::string why;
  engine::View* v = m.newView(debug, w->events(), &why);
  if (!v) return std::unexpected(Error::New(why));
  w->setView(std::unique_ptr<engine::View>(v));
  inUse = &m;
  return w;
}

std::expected<std::unique_ptr<Interface>, Error> New(bool debug) {
  auto m = programModule();
  if (!m) return std::unexpected(m.error());
  return NewWithModule(**m, debug);
}

namespace detail {

void BringToFront(void* window) {
  if (const engine::Module* m = inUse.load(); m && window) m->bringToFront(window);
}

void Command(void* window, engine::Command cmd) {
  if (const engine::Module* m = inUse.load(); m && window) m->command(window, cmd);
}

}  // namespace detail

}  // namespace wy::webview
