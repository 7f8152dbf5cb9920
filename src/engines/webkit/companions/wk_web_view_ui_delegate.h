// Shows the page's alert, confirm and prompt as native alerts titled with the application's
// display name, through the installed alert presenter. Every completion is called exactly
// once: with the answer, or, when no alert can be shown (no presenter, or the presenter
// dismissed or lost it), with the answer of a dismissed dialog (confirm false, prompt
// nothing). Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/alert_presenter.h"
#include "platform/web_view.h"

class NROWKWebViewUIDelegate : public NROWebViewUIDelegate {
 public:
  // The presenter defaults to the one installed when the delegate is made.
  explicit NROWKWebViewUIDelegate(std::string title,
                                  std::shared_ptr<NROAlertPresenter> presenter = NROAlertPresenter::current())
      : title_(std::move(title)), presenter_(std::move(presenter)) {}

  const std::string& title() const { return title_; }

  void runAlert(NROWebView& view, const std::string& message, std::function<void()> done) override;
  void runConfirm(NROWebView& view, const std::string& message, std::function<void(bool)> done) override;
  void runPrompt(NROWebView& view, const std::string& message, const std::string& defaultText,
                 std::function<void(std::optional<std::string>)> done) override;

 private:
  void present(NROAlertRequest request, std::function<void(const NROAlertResult&)> answer);

  const std::string title_;
  std::shared_ptr<NROAlertPresenter> presenter_;
};
