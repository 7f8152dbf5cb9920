// The general pasteboard of the headless backend: the item lives in memory, and reads
// answer on the main queue's next turn, as the desktop's clipboard would answer later.
// Tests read and write it directly. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/pasteboard.h"

class NROHeadlessPasteboard : public NROPasteboard {
 public:
  void setValue(const std::string& value, std::string_view type) override;
  // The text is taken when the read is asked for: a later write does not change it.
  void readText(TextCompletion done) override;

  // The item as it stands: its type and value (nothing before the first write).
  const std::optional<std::string>& type() const { return type_; }
  const std::optional<std::string>& value() const { return value_; }
  int writeCount() const { return writes_; }

 private:
  std::optional<std::string> type_;
  std::optional<std::string> value_;
  int writes_ = 0;
};
