#include "engines/webkit/companions/wk_web_view_ui_delegate.h"

namespace {

// The answer a dialog gives exactly once. Dropped unanswered, it answers as a dismissed
// dialog, so the page never waits on a completion nobody holds.
class OnceAnswer {
 public:
  explicit OnceAnswer(std::function<void(const NROAlertResult&)> answer) : answer_(std::move(answer)) {}
  ~OnceAnswer() { give(NROAlertResult{}); }
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;
  void give(const NROAlertResult& result) {
    if (auto answer = std::exchange(answer_, nullptr)) answer(result);
  }

 private:
  std::function<void(const NROAlertResult&)> answer_;
};

// Button titles are the localisation keys; the host ships no translations, so the key is the text.
const std::string kOK = "OK";
const std::string kCancel = "Cancel";

}  // namespace

void NROWKWebViewUIDelegate::present(NROAlertRequest request, std::function<void(const NROAlertResult&)> answer) {
  auto once = std::make_shared<OnceAnswer>(std::move(answer));
  if (!presenter_) return;  // once answers as dismissed when it goes
  presenter_->present(request, [once](const NROAlertResult& result) { once->give(result); });
}

void NROWKWebViewUIDelegate::runAlert(NROWebView&, const std::string& message, std::function<void()> done) {
  present({title_, message, {kOK}, std::nullopt}, [done](const NROAlertResult&) { done(); });
}

void NROWKWebViewUIDelegate::runConfirm(NROWebView&, const std::string& message, std::function<void(bool)> done) {
  present({title_, message, {kOK, kCancel}, std::nullopt},
          [done](const NROAlertResult& result) { done(result.button == size_t{0}); });
}

void NROWKWebViewUIDelegate::runPrompt(NROWebView&, const std::string& message, const std::string& defaultText,
                                       std::function<void(std::optional<std::string>)> done) {
  present({title_, message, {kOK, kCancel}, defaultText}, [done](const NROAlertResult& result) {
    if (result.button == size_t{0}) {
      done(result.text);
    } else {
      done(std::nullopt);
    }
  });
}
