/*
 * Observers live in one shared state held by a shared_ptr, so tokens can refer to it weakly and
 * outlive the centre. addObserver appends under the mutex and returns a token whose closure
 * removes that observer. post copies the matching observers under the lock and calls their
 * handlers after releasing it. A handler may therefore add or remove observers during a post
 * without deadlocking. An observer removed mid-post is skipped through its removed flag.
 */
#include "platform/notification_center.h"

#include <algorithm>
#include <atomic>

struct NRONotificationCenter::Observer {
  uint64_t id;
  std::string name;
  const void* sender;
  Handler handler;
  // The token sets this before erasing, so a post that already copied the observer skips it.
  std::atomic<bool> removed{false};
};

struct NRONotificationCenter::Shared {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Observer>> observers;
  uint64_t nextId = 1;
};

// Releases this token's own observer first, so a token overwritten by a move never leaks its old
// observer.
NROObserverToken& NROObserverToken::operator=(NROObserverToken&& o) noexcept {
  if (this != &o) {
    reset();
    remove_ = std::move(o.remove_);
    o.remove_ = nullptr;
  }
  return *this;
}

void NROObserverToken::reset() {
  if (remove_) {
    // Cleared before the call, so the token already reads as empty while removal runs and a second
    // reset does nothing.
    auto r = std::move(remove_);
    remove_ = nullptr;
    r();
  }
}

NRONotificationCenter& NRONotificationCenter::defaultCenter() {
  // Never deleted, so the centre stays valid for code that posts or removes during static
  // destruction.
  static auto* center = new NRONotificationCenter;
  return *center;
}

NRONotificationCenter::NRONotificationCenter() : shared_(std::make_shared<Shared>()) {}
NRONotificationCenter::~NRONotificationCenter() = default;

NROObserverToken NRONotificationCenter::addObserver(std::string_view name, Handler handler, const void* sender) {
  auto obs = std::make_shared<Observer>();
  obs->name = std::string(name);
  obs->sender = sender;
  obs->handler = std::move(handler);
  {
    std::lock_guard lock(shared_->mutex);
    // Ids start at 1 and only grow, so erasing by id removes exactly this observer and never a
    // later one.
    obs->id = shared_->nextId++;
    shared_->observers.push_back(obs);
  }
  // The token may outlive the centre; it then has nothing to remove.
  std::weak_ptr<Shared> weak = shared_;
  uint64_t id = obs->id;
  // Weak, so the token does not keep the observer alive after the centre drops it.
  std::weak_ptr<Observer> weakObs = obs;
  return NROObserverToken([weak, weakObs, id] {
    if (auto o = weakObs.lock()) o->removed = true;
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      std::erase_if(s->observers, [id](const auto& o) { return o->id == id; });
    }
  });
}

void NRONotificationCenter::post(std::string_view name, const void* sender, std::any object) {
  // Shared copies keep each observer and its handler alive through the calls, even if its token is
  // reset meanwhile.
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(shared_->mutex);
    for (const auto& o : shared_->observers)
      if (o->name == name && (o->sender == nullptr || o->sender == sender)) matching.push_back(o);
  }
  if (matching.empty()) return;
  NRONotification n{std::string(name), sender, std::move(object)};
  for (const auto& o : matching)
    if (!o->removed) o->handler(n);
}

size_t NRONotificationCenter::observerCount() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->observers.size();
}
