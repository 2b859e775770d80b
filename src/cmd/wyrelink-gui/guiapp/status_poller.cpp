#include "cmd/wyrelink-gui/guiapp/status_poller.h"

#include "base/select.h"
#include "base/timer.h"

namespace wy::gui {

namespace {

constexpr Duration kUntilFirstSuccess = std::chrono::milliseconds(500);
constexpr Duration kAfterFirstSuccess = std::chrono::seconds(2);

}  // namespace

void runStatusPoller(const Context& ctx, Clock& clock, const StatusFn& poll,
                     std::atomic<std::shared_ptr<const statuPayload>>& status) {
  Duration wait = kUntilFirstSuccess;
  Ticker ticker = NewTicker(wait, clock);
  // The first tick comes at once.
  for (bool first = true;; first = false) {
    if (!first && Select(RecvCase(ticker.C()), DoneCase(ctx)) != 0) break;
    if (ctx.Err()) break;
    ticker.Reset(wait);
    auto st = poll(ctx);
    auto payload = std::make_shared<statuPayload>();
    if (st) {
      payload->Status = *st;
      wait = kAfterFirstSuccess;
    } else {
      payload->Error = st.error();
    }
    status.store(std::move(payload));
  }
  ticker.Stop();
}

}  // namespace wy::gui
