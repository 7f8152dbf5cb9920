// Shows a native alert: a title, a message, buttons in order and at most one text field,
// and reports which button was chosen. Backends implement it (GTK dialogs); one presenter
// is installed for the process. present() and its completion are main-thread only; current()
// and setCurrent() may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct NROAlertRequest {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  std::optional<std::string> textField;  // the field's initial text; nothing: no field
};

struct NROAlertResult {
  std::optional<size_t> button;  // index into buttons; nothing when the alert could not be shown or was dismissed
  std::string text;              // the field's text when it was closed
};

class NROAlertPresenter {
 public:
  virtual ~NROAlertPresenter() = default;
  // Calls done exactly once, later or (when the alert cannot be shown) at once.
  virtual void present(const NROAlertRequest& request, std::function<void(const NROAlertResult&)> done) = 0;

  static std::shared_ptr<NROAlertPresenter> current() {
    std::lock_guard lock(mutex());
    return slot();
  }
  static void setCurrent(std::shared_ptr<NROAlertPresenter> presenter) {
    std::lock_guard lock(mutex());
    slot() = std::move(presenter);
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<NROAlertPresenter>& slot() {
    static std::shared_ptr<NROAlertPresenter> s;
    return s;
  }
};
