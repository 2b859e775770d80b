#pragma once

// Select: wait on several queues, events and contexts at once; one ready case
// wins, chosen at random among the ready ones (no case has priority).
//
//   std::optional<Notify> n;
//   TrayEvent ev;
//   switch (Select(RecvCase(notifications, &n), RecvCase(tray.Events(), &ev),
//                  RecvCase(ticker.C()), DoneCase(ctx))) {
//     case 0: ...   // n holds the value, or is empty if the channel was closed
//     case 1: ...
//     case 2: ...   // a tick
//     case 3: return ctx.Err();
//   }
//
// Select returns the index of the case that completed. With a DefaultCase()
// among the cases it never waits: when nothing is ready it returns the
// default's index. A nil channel's case is never ready.

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/chan.h"
#include "base/context.h"
#include "base/event.h"

namespace wy {

namespace detail {

template <class T>
class RecvCaseT final : public SelectCase {
 public:
  RecvCaseT(ChanState<T>* ch, std::optional<T>* opt, T* val, bool* ok)
      : ch_(ch), opt_(opt), val_(val), ok_(ok) {}
  RecvCaseT(const RecvCaseT&) = delete;
  RecvCaseT& operator=(const RecvCaseT&) = delete;

  bool TryLocked() override {
    if (!ch_ || ch_->TryRecvLocked(&got_) == ChanOp::kBlocked) return false;
    Deliver();
    return true;
  }
  void ParkLocked(Sudog* s) override {
    if (!ch_) return;
    s->elem = &got_;
    ch_->recvq.Push(s);
  }
  void FinishLocked(const Sudog&) override { Deliver(); }

 private:
  void Deliver() {
    if (ok_) *ok_ = got_.has_value();
    if (opt_) {
      *opt_ = std::move(got_);
    } else if (val_ && got_) {
      *val_ = std::move(*got_);
    }
  }

  ChanState<T>* ch_;
  std::optional<T>* opt_;
  T* val_;
  bool* ok_;
  std::optional<T> got_;
};

template <class T>
class SendCaseT final : public SelectCase {
 public:
  template <class U>
  SendCaseT(ChanState<T>* ch, U&& v, bool* ok) : ch_(ch), v_(std::forward<U>(v)), ok_(ok) {}
  SendCaseT(const SendCaseT&) = delete;
  SendCaseT& operator=(const SendCaseT&) = delete;

  bool TryLocked() override {
    if (!ch_) return false;
    ChanOp r = ch_->TrySendLocked(&v_);
    if (r == ChanOp::kBlocked) return false;
    if (ok_) *ok_ = r == ChanOp::kDone;
    return true;
  }
  void ParkLocked(Sudog* s) override {
    if (!ch_) return;
    s->elem = &v_;
    ch_->sendq.Push(s);
  }
  void FinishLocked(const Sudog& s) override {
    if (ok_) *ok_ = !s.closed;
  }

 private:
  ChanState<T>* ch_;
  T v_;
  bool* ok_;
};

}  // namespace detail

// Receives from ch. The value goes to *out; an empty optional, or *ok false,
// means the channel is closed and drained.
template <class T>
detail::RecvCaseT<T> RecvCase(const Chan<T>& ch) {
  return {ch.state(), nullptr, nullptr, nullptr};
}
template <class T>
detail::RecvCaseT<T> RecvCase(const Chan<T>& ch, std::optional<T>* out) {
  return {ch.state(), out, nullptr, nullptr};
}
template <class T>
detail::RecvCaseT<T> RecvCase(const Chan<T>& ch, T* out, bool* ok = nullptr) {
  return {ch.state(), nullptr, out, ok};
}

// Sends v on ch (a copy of an lvalue; an rvalue is moved in and dropped when
// another case wins). Completes with *ok false when the channel is closed.
template <class T, class U = T>
detail::SendCaseT<T> SendCase(Chan<T>& ch, U&& v, bool* ok = nullptr) {
  return {ch.state(), std::forward<U>(v), ok};
}

// Ready once the context has ended or the event is set.
inline detail::EventCase DoneCase(const Context& ctx) { return detail::EventCase(ctx.Done().state()); }
inline detail::EventCase DoneCase(const Event& ev) { return detail::EventCase(ev.state()); }

// Makes Select return at once, with this case's index, when nothing is ready.
struct DefaultCase {};

template <class... Cases>
int Select(Cases&&... cases) {
  constexpr size_t kAll = sizeof...(Cases);
  constexpr size_t kDefaults = (size_t{std::is_same_v<std::remove_cvref_t<Cases>, DefaultCase>} + ... + 0);
  static_assert(kDefaults <= 1, "Select takes at most one DefaultCase");
  std::array<detail::SelectCase*, kAll - kDefaults> ops{};
  std::array<int, kAll - kDefaults> index{};
  int default_index = -1;
  int i = 0;
  size_t n = 0;
  auto add = [&](auto& c) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(c)>, DefaultCase>) {
      default_index = i;
    } else {
      ops[n] = &c;
      index[n++] = i;
    }
    ++i;
  };
  (add(cases), ...);
  int r = detail::Select(ops, kDefaults == 0);
  return r < 0 ? default_index : index[r];
}

}  // namespace wy
