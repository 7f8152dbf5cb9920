/*
 * Keeps one typed item in memory. readText gives the value only when the stored type is a text
 * type.
 */
#include "platform/headless/headless_pasteboard.h"

#include "platform/main_queue.h"

void NROHeadlessPasteboard::setValue(const std::string& value, std::string_view type) {
  NRO_ASSERT_MAIN_THREAD();
  type_ = std::string(type);
  value_ = value;
  ++writes_;
}

void NROHeadlessPasteboard::readText(TextCompletion done) {
  NRO_ASSERT_MAIN_THREAD();
  std::optional<std::string> text;
  if (type_ && isTextType(*type_)) text = value_;
  // Posting the answer instead of calling done at once keeps the read asynchronous, even though
  // the text was already taken.
  NROMainQueue::main().post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
}
