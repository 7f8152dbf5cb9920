// Alerts as GTK message dialogs: modal over the active window of the application, the
// request's title as the window title and its message as the text, one button per request
// button, and a text entry when asked. Never blocks: the dialog answers through its
// "response" signal. Main thread only.
#pragma once

#include "platform/alert_presenter.h"

class NROGtkAlertPresenter : public NROAlertPresenter {
 public:
  void present(const NROAlertRequest& request, std::function<void(const NROAlertResult&)> done) override;
};
