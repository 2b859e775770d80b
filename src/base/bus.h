#pragma once

// Bus<T>: publish/subscribe by topic name with synchronous delivery.
//
//   Bus<AppEventNotify> bus;
//   Subscription sub = bus.Subscribe("main:notification", [&](const AppEventNotify& n) { ... });
//   bus.Publish("main:notification", n);   // calls the handlers here, in subscription order
//   bus.Unsubscribe(sub);
//
// Handlers run on the publisher's thread while the bus is locked against
// other publications and unsubscriptions; they may subscribe and unsubscribe
// themselves. Once Unsubscribe has returned, the handler is never called again,
// also when another handler of the same publication removed it. Subscribers
// added during a publication first hear the next one.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy {

// The handle of one subscription; the zero value is none.
struct Subscription {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(Subscription, Subscription) = default;
};

template <class T>
class Bus {
 public:
  using Handler = std::function<void(const T&)>;

  Subscription Subscribe(const std::string& topic, Handler handler) {
    std::lock_guard lock(mu_);
    auto sub = std::make_shared<Sub>(Sub{++last_id_, std::move(handler), true});
    topics_[topic].push_back(sub);
    return Subscription{sub->id};
  }

  // Removes the subscription; an error when there is no such subscription (any
  // more).
  Error Unsubscribe(Subscription s) {
    std::lock_guard lock(mu_);
    for (auto t = topics_.begin(); t != topics_.end(); ++t) {
      auto& subs = t->second;
      for (auto it = subs.begin(); it != subs.end(); ++it) {
        if ((*it)->id != s.id) continue;
        (*it)->active = false;
        subs.erase(it);
        if (subs.empty()) topics_.erase(t);
        return {};
      }
    }
    return Error::New("bus: no subscription " + std::to_string(s.id));
  }

  // Calls every handler of topic with value, in subscription order.
  void Publish(const std::string& topic, const T& value) {
    std::lock_guard lock(mu_);
    auto t = topics_.find(topic);
    if (t == topics_.end()) return;
    // A copy, so handlers may change the subscriptions while we go through them.
    std::vector<std::shared_ptr<Sub>> subs = t->second;
    for (const auto& sub : subs) {
      if (sub->active) sub->handler(value);
    }
  }

 private:
  struct Sub {
    uint64_t id;
    Handler handler;
    bool active;
  };

  // Recursive: handlers subscribe and unsubscribe while Publish holds it.
  std::recursive_mutex mu_;
  uint64_t last_id_ = 0;
  std::map<std::string, std::vector<std::shared_ptr<Sub>>> topics_;
};

}  // namespace wy
