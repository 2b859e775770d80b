// The WebKitGTK web view for real, on a virtual display (xvfb-run): a page
// calls the host's functions and the host calls into the page; every outcome
// comes back to the host through a bound function. Pages of a second origin
// are served on loopback and clicked with xdotool, as a user would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/wyrelink-gui/webview/view.h"
#include "cmd/wyrelink-gui/webview/webview.h"

namespace wy::webview {
namespace {

std::string dataURL(std::string_view html) {
  std::string out = "data:text/html,";
  for (unsigned char c : html) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string residentMemory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return line;
  }
  return "VmRSS: unknown";
}

// The stubs must exist before the page's own script runs: it calls them at once.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>t</title></head>
<body><p>织岚智能组网</p><script>
window.fromHost = function(a, b) { report('calljs', [a, b]); };
hostValue().then(function(v) { report('value', v); });
hostFail().then(function(v) { report('fail', 'resolved'); }, function(e) { report('fail', String(e)); });
report('ready', null);
</script></body></html>)";

TEST(WebViewDisplayTest, PageAndHostCallEachOther) {
  ASSERT_TRUE(getenv("DISPLAY")) << "run under xvfb-run";
  auto made = New(false);
  ASSERT_TRUE(made) << made.error().Message();
  WebView view(std::move(*made));

  std::map<std::string, types::jsonx::Value> got;
  ASSERT_FALSE(view.Bind(
      "hostValue", Func([] {
        return types::jsonx::Value(types::jsonx::Value::Object{{"answer", 42}, {"text", "织岚</p>"}});
      })));
  ASSERT_FALSE(view.Bind("hostFail", Func([]() -> Error { return Error::New("host says \"no\""); })));
  ASSERT_FALSE(view.Bind("report", Func([&](std::string key, types::jsonx::Value value) {
                           got[key] = value;
                           if (key == "ready") {
                             view.CallJs("fromHost", 1, std::string("text"));
                             view.InjectCSS("body { margin-left: 37px; }");
                             // Dispatched after the style sheet, so it sees it.
                             view.Dispatch([&] {
                               view.Eval("report('css', getComputedStyle(document.body).marginLeft)");
                             });
                           }
                           if (got.size() == 5) {
                             std::printf("window process after load: %s\n", residentMemory().c_str());
                             view.Terminate();
                           }
                         })));
  view.SetSize(620, 640, Hint::kNone);
  view.SetTitle("织岚智能组网");
  view.Navigate(dataURL(kPage));
  SetFocus(view);
  EXPECT_FALSE(view.Run());

  EXPECT_EQ(got["value"], (types::jsonx::Value::Object{{"answer", 42}, {"text", "织岚</p>"}}));
  EXPECT_EQ(got["fail"], "host says \"no\"");
  EXPECT_EQ(got["calljs"], (types::jsonx::Value::Array{1, "text"}));
  EXPECT_EQ(got["css"], "37px");
}

// A loopback HTTP server of fixed answers, one connection at a time, that
// records the paths asked of it.
class PageServer {
 public:
  // answer gives the whole response for a path.
  explicit PageServer(std::function<std::string(const std::string& path)> answer)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    // Wakes accept, and a read on a connection the engine keeps open idle.
    shutdown(fd_, SHUT_RDWR);
    if (int c = client_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Paths() {
    std::lock_guard l(mu_);
    return paths_;
  }

  static std::string Page(std::string_view html) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(html.size()) + "\r\n\r\n" + std::string(html);
  }
  static std::string Redirect(std::string_view to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(to) +
           "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  }

 private:
  void serve() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      client_.store(c);
      // The engine opens connections ahead of need; one that stays silent
      // must not hold the others up.
      timeval wait{.tv_sec = 1, .tv_usec = 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = read(c, buf, sizeof buf);
        if (got <= 0) break;
        head.append(buf, static_cast<size_t>(got));
      }
      const size_t sp = head.find(' '), sp2 = head.find(' ', sp + 1);
      if (sp != std::string::npos && sp2 != std::string::npos) {
        const std::string path = head.substr(sp + 1, sp2 - sp - 1);
        {
          std::lock_guard l(mu_);
          paths_.push_back(path);
        }
        const std::string out = answer_(path);
        for (size_t at = 0; at < out.size();) {
          ssize_t put = write(c, out.data() + at, out.size() - at);
          if (put <= 0) break;
          at += static_cast<size_t>(put);
        }
      }
      client_.store(-1);
      close(c);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> client_{-1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Two loopback origins: the window's page at A, everything at B. Clicks on
// links to B and a link with a target, a script that sets location, opens a
// window and follows a redirect to B: the window stays on A, B is never
// asked for anything, and only the two clicks reach the opener.
TEST(WebViewDisplayTest, TheWindowStaysOnItsOriginAndClickedLinksGoToTheOpener) {
  ASSERT_TRUE(getenv("DISPLAY")) << "run under xvfb-run";
  // Whatever B serves would call the host at once.
  PageServer b([](const std::string&) {
    return PageServer::Page("<script>report('from-b', location.href)</script>");
  });
  const std::string bo = b.Origin();
  const std::string pageA =
      R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0">
<a id="out" href=")" +
      bo +
      R"(/clicked" style="position:fixed;left:100px;top:100px;width:150px;height:150px;display:block;background:#ccc">out</a>
<a id="blank" href=")" +
      bo +
      R"(/blank" target="_blank" style="position:fixed;left:300px;top:100px;width:150px;height:150px;display:block;background:#ccc">new</a>
<script>
window.tryToLeave = function() {
  location.href = ')" +
      bo + R"(/script';
  setTimeout(function() {
    window.open(')" +
      bo + R"(/popup');
    location.href = '/redirect';
    setTimeout(function() { report('stayed', location.href); }, 1500);
  }, 500);
};
report('ready', location.href);
</script></body></html>)";
  PageServer a([&](const std::string& path) {
    if (path == "/redirect") return PageServer::Redirect(bo + "/redirected");
    return PageServer::Page(pageA);
  });

  auto made = New(false);
  ASSERT_TRUE(made) << made.error().Message();
  WebView view(std::move(*made));
  std::map<std::string, types::jsonx::Value> got;
  std::vector<std::string> opened;
  std::jthread clicker;
  ASSERT_FALSE(view.Bind("report", Func([&](std::string key, types::jsonx::Value value) {
                           got[key] = value;
                           if (key == "ready" && !clicker.joinable()) {
                             // As a user: a click on each link, then the page's own script.
                             clicker = std::jthread([&] {
                               for (const char* at : {"175 175", "375 175"}) {
                                 std::string cmd = std::string(
                                                       "xdotool search --sync --name bridge-origin-test "
                                                       "mousemove --window %1 ") +
                                                   at + " click 1";
                                 EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(700));
                               }
                               view.Dispatch([&] { view.Eval("tryToLeave()"); });
                             });
                           }
                           if (key == "stayed") view.Terminate();
                         })));
  view.SetOpener([&](std::string_view url) { opened.emplace_back(url); });
  view.SetSize(620, 640, Hint::kNone);
  view.SetTitle("bridge-origin-test");
  view.Navigate(a.Origin() + "/");
  // Should the page never report, the test ends rather than hangs.
  std::jthread watchdog([&](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock l(mu);
    if (!cv.wait_for(l, st, std::chrono::seconds(60), [] { return false; })) view.Terminate();
  });
  EXPECT_FALSE(view.Run());
  watchdog.request_stop();
  if (clicker.joinable()) clicker.join();

  EXPECT_EQ(got["ready"], a.Origin() + "/");
  EXPECT_EQ(got["stayed"], a.Origin() + "/");
  EXPECT_FALSE(got.contains("from-b"));
  EXPECT_EQ(opened, (std::vector<std::string>{bo + "/clicked", bo + "/blank"}));
  EXPECT_EQ(b.Paths(), std::vector<std::string>{});
  const auto pathsA = a.Paths();
  EXPECT_NE(std::find(pathsA.begin(), pathsA.end(), "/redirect"), pathsA.end());
}

}  // namespace
}  // namespace wy::webview
