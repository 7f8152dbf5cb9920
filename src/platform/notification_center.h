// The notification centre: named notifications posted synchronously to observers on the
// calling thread (the main thread in this host). An observer may filter on the sender.
// Observers are removed by dropping or resetting their token, also during a post.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct NRONotification {
  std::string name;
  const void* sender = nullptr;  // identity of the poster's object, compared by address
  std::any object;               // what the notification carries (a URL, a size), may be empty
};

// Notifications of the platform (application events) that the host relays.
inline constexpr std::string_view kNROApplicationWillTerminateNotification = "NROApplicationWillTerminateNotification";
inline constexpr std::string_view kNROApplicationDidReceiveMemoryWarningNotification =
    "NROApplicationDidReceiveMemoryWarningNotification";
inline constexpr std::string_view kNROApplicationDidBecomeActiveNotification =
    "NROApplicationDidBecomeActiveNotification";
inline constexpr std::string_view kNROApplicationWillResignActiveNotification =
    "NROApplicationWillResignActiveNotification";
inline constexpr std::string_view kNROApplicationDidEnterBackgroundNotification =
    "NROApplicationDidEnterBackgroundNotification";
inline constexpr std::string_view kNROApplicationWillEnterForegroundNotification =
    "NROApplicationWillEnterForegroundNotification";
inline constexpr std::string_view kNROCurrentLocaleDidChangeNotification = "NROCurrentLocaleDidChangeNotification";
// An on-screen keyboard is about to show or hide (only where the platform has one).
inline constexpr std::string_view kNROKeyboardWillShowNotification = "NROKeyboardWillShowNotification";
inline constexpr std::string_view kNROKeyboardWillHideNotification = "NROKeyboardWillHideNotification";
inline constexpr std::string_view kNROKeyboardDidShowNotification = "NROKeyboardDidShowNotification";
inline constexpr std::string_view kNROKeyboardDidHideNotification = "NROKeyboardDidHideNotification";
inline constexpr std::string_view kNROKeyboardWillChangeFrameNotification = "NROKeyboardWillChangeFrameNotification";
inline constexpr std::string_view kNROKeyboardDidChangeFrameNotification = "NROKeyboardDidChangeFrameNotification";

// Removes its observer when destroyed or reset. Movable, not copyable.
class NROObserverToken {
 public:
  NROObserverToken() = default;
  ~NROObserverToken() { reset(); }
  NROObserverToken(NROObserverToken&& o) noexcept : remove_(std::move(o.remove_)) { o.remove_ = nullptr; }
  NROObserverToken& operator=(NROObserverToken&& o) noexcept;
  NROObserverToken(const NROObserverToken&) = delete;
  NROObserverToken& operator=(const NROObserverToken&) = delete;
  void reset();
  explicit operator bool() const { return static_cast<bool>(remove_); }

 private:
  friend class NRONotificationCenter;
  explicit NROObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
  std::function<void()> remove_;
};

class NRONotificationCenter {
 public:
  using Handler = std::function<void(const NRONotification&)>;

  // The process's default centre.
  static NRONotificationCenter& defaultCenter();

  NRONotificationCenter();
  ~NRONotificationCenter();

  // Observes notifications of that name; with a sender, only those posted by it.
  [[nodiscard]] NROObserverToken addObserver(std::string_view name, Handler handler, const void* sender = nullptr);
  // Calls every matching observer, in the order they were added, before returning.
  void post(std::string_view name, const void* sender = nullptr, std::any object = {});
  size_t observerCount() const;

 private:
  struct Observer;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
