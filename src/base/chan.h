#pragma once

// Chan<T>: a bounded queue between tasks, in the manner of Go's channels.
//
//   Chan<Notify> notifications(1);  // room for one record
//   Chan<GUIControlEvent> handover;  // capacity 0: a send waits for a receiver
//   Error err = ch.Send(ctx, v);  // waits for room; fails when ctx ends or ch is closed
//   std::expected<T, Error> v = ch.Recv(ctx);
//   bool taken = ch.TrySend(v);  // an offer: room, or a receiver waiting right now
//
// A Chan is a cheap handle; copies share one queue. Close lets receivers drain
// what is buffered and then see ErrChanClosed; sends after Close fail with it.
// Move-only T works; a send that fails leaves an rvalue argument untouched.
// Waiting on several queues at once is Select (select.h).

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/waitq.h"

namespace wy {

// "channel closed": a send on a closed channel, or a receive from a closed and
// drained one.
extern const Error ErrChanClosed;

namespace detail {

// A first-in first-out list that allocates nothing until it holds a value:
// most channels never buffer (a menu item's clicks), and an empty std::deque
// already costs more than half a kilobyte.
template <class T>
class valueQueue {
 public:
  bool empty() const { return !q_ || q_->empty(); }
  size_t size() const { return q_ ? q_->size() : 0; }
  void push_back(T v) {
    if (!q_) q_ = std::make_unique<std::deque<T>>();
    q_->push_back(std::move(v));
  }
  T& front() { return q_->front(); }
  void pop_front() { q_->pop_front(); }
  void clear() {
    if (q_) q_->clear();
  }

 private:
  std::unique_ptr<std::deque<T>> q_;
};

enum class ChanOp { kDone, kBlocked, kClosed };

// Buffered values and parked senders and receivers. Guarded by Mu().
// Receivers park only while nothing is buffered and no sender is parked;
// senders park only while the buffer is full and no receiver is parked.
template <class T>
struct ChanState {
  explicit ChanState(size_t c) : cap(c) {}

  ChanOp TrySendLocked(T* v) {
    if (closed) return ChanOp::kClosed;
    if (!recvq.Empty()) {  // hand over directly
      Sudog* r = recvq.Front();
      static_cast<std::optional<T>*>(r->elem)->emplace(std::move(*v));
      Complete(r);
      return ChanOp::kDone;
    }
    if (buf.size() < cap) {
      buf.push_back(std::move(*v));
      return ChanOp::kDone;
    }
    return ChanOp::kBlocked;
  }

  ChanOp TryRecvLocked(std::optional<T>* out) {
    if (!buf.empty()) {
      out->emplace(std::move(buf.front()));
      buf.pop_front();
      if (!sendq.Empty()) {  // a waiting sender takes the freed place
        Sudog* s = sendq.Front();
        buf.push_back(std::move(*static_cast<T*>(s->elem)));
        Complete(s);
      }
      return ChanOp::kDone;
    }
    if (!sendq.Empty()) {  // capacity 0: take from the sender
      Sudog* s = sendq.Front();
      out->emplace(std::move(*static_cast<T*>(s->elem)));
      Complete(s);
      return ChanOp::kDone;
    }
    return closed ? ChanOp::kClosed : ChanOp::kBlocked;
  }

  void CloseLocked() {
    if (closed) return;
    closed = true;
    while (!recvq.Empty()) Complete(recvq.Front(), true);
    while (!sendq.Empty()) Complete(sendq.Front(), true);
  }

  const size_t cap;
  valueQueue<T> buf;
  bool closed = false;
  WaitList recvq, sendq;
};

// Select case: receive into *out (left empty when the channel is closed). A
// nil channel (null state) is never ready.
template <class T>
class RecvOp : public SelectCase {
 public:
  RecvOp(ChanState<T>* ch, std::optional<T>* out) : ch_(ch), out_(out) {}
  bool TryLocked() override { return ch_ && ch_->TryRecvLocked(out_) != ChanOp::kBlocked; }
  void ParkLocked(Sudog* s) override {
    if (!ch_) return;
    s->elem = out_;
    ch_->recvq.Push(s);
  }

 private:
  ChanState<T>* ch_;
  std::optional<T>* out_;
};

// Select case: send *v, moving from it only when it is taken. closed tells
// afterwards whether the send failed because the channel was closed.
template <class T>
class SendOp : public SelectCase {
 public:
  SendOp(ChanState<T>* ch, T* v) : ch_(ch), v_(v) {}
  bool TryLocked() override {
    if (!ch_) return false;
    ChanOp r = ch_->TrySendLocked(v_);
    closed = r == ChanOp::kClosed;
    return r != ChanOp::kBlocked;
  }
  void ParkLocked(Sudog* s) override {
    if (!ch_) return;
    s->elem = v_;
    ch_->sendq.Push(s);
  }
  void FinishLocked(const Sudog& s) override { closed = s.closed; }

  bool closed = false;

 private:
  ChanState<T>* ch_;
  T* v_;
};

}  // namespace detail

template <class T>
class Chan {
 public:
  // An unbuffered channel (capacity 0).
  Chan() : Chan(size_t{0}) {}
  explicit Chan(size_t capacity) : s_(std::make_shared<detail::ChanState<T>>(capacity)) {}

  // A nil channel: never ready, in Select and otherwise (Go's nil channel).
  static Chan Nil() { return Chan(NilTag{}); }
  bool IsNil() const { return s_ == nullptr; }

  // Sends v, waiting for room (capacity 0: for a receiver). Returns ctx's error
  // when it ends first, ErrChanClosed when the channel is closed. v is moved
  // from only when sent.
  Error Send(const Context& ctx, T&& v) { return send(&ctx, &v); }
  Error Send(const Context& ctx, const T& v) {
    T copy(v);
    return send(&ctx, &copy);
  }
  Error Send(T&& v) { return send(nullptr, &v); }
  Error Send(const T& v) {
    T copy(v);
    return send(nullptr, &copy);
  }

  // Receives a value, waiting for one. Fails with ctx's error when it ends
  // first, with ErrChanClosed once the channel is closed and drained.
  std::expected<T, Error> Recv(const Context& ctx) const { return recv(&ctx); }
  std::expected<T, Error> Recv() const { return recv(nullptr); }

  // Offers v without waiting: taken only if there is room or (capacity 0) a
  // receiver is waiting right now. Moves from v only when it is taken.
  bool TrySend(T&& v) {
    if (!s_) return false;
    std::lock_guard lock(detail::Mu());
    return s_->TrySendLocked(&v) == detail::ChanOp::kDone;
  }
  bool TrySend(const T& v) {
    T copy(v);
    return TrySend(std::move(copy));
  }

  // Takes a value if one is ready now (buffered or offered by a waiting
  // sender).
  std::optional<T> TryRecv() const {
    std::optional<T> out;
    if (!s_) return out;
    std::lock_guard lock(detail::Mu());
    s_->TryRecvLocked(&out);
    return out;
  }

  // Ends the channel: waiting senders fail, receivers drain what is buffered
  // and then see it closed. Closing again does nothing.
  void Close() {
    if (!s_) return;
    std::lock_guard lock(detail::Mu());
    s_->CloseLocked();
  }

  size_t Len() const {
    if (!s_) return 0;
    std::lock_guard lock(detail::Mu());
    return s_->buf.size();
  }
  size_t Cap() const { return s_ ? s_->cap : 0; }

  friend bool operator==(const Chan& a, const Chan& b) { return a.s_ == b.s_; }

  detail::ChanState<T>* state() const { return s_.get(); }

 private:
  struct NilTag {};
  explicit Chan(NilTag) {}

  Error send(const Context* ctx, T* v) {
    detail::SendOp<T> op(s_.get(), v);
    std::optional<detail::EventCase> done;
    detail::SelectCase* cases[2] = {&op, nullptr};
    if (ctx) cases[1] = &done.emplace(ctx->Done().state());
    if (detail::Select(std::span(cases, ctx ? 2 : 1), true) == 1 && ctx) return ctx->Err();
    return op.closed ? ErrChanClosed : Error{};
  }

  std::expected<T, Error> recv(const Context* ctx) const {
    std::optional<T> out;
    detail::RecvOp<T> op(s_.get(), &out);
    std::optional<detail::EventCase> done;
    detail::SelectCase* cases[2] = {&op, nullptr};
    if (ctx) cases[1] = &done.emplace(ctx->Done().state());
    if (detail::Select(std::span(cases, ctx ? 2 : 1), true) == 1 && ctx) return std::unexpected(ctx->Err());
    if (!out) return std::unexpected(ErrChanClosed);
    return std::move(*out);
  }

  std::shared_ptr<detail::ChanState<T>> s_;
};

}  // namespace wy
