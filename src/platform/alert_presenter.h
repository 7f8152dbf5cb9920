// Shows a native alert: a title, a message, buttons in order and at most one text field,
// and reports which button was chosen. Backends implement it (GTK dialogs); one presenter
// belongs to the host environment. present() and its completion are main-thread only;
// current() may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_environment.h"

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

  // The current host environment's presenter; null when it has none.
  static std::shared_ptr<NROAlertPresenter> current() { return NROHostEnvironment::current()->alertPresenter(); }
};
