// The general pasteboard on the desktop: the CLIPBOARD selection (not PRIMARY), text as
// UTF-8. A text write offers the usual text targets; any other value is offered under a
// target named by its type alone, so text readers of any program find no text in it.
// Reads go through GTK's asynchronous request; the answer may come from another program.
// Main thread only (GTK's clipboard lives on the toolkit's thread).
#pragma once

#include "platform/pasteboard.h"

class NROGtkPasteboard : public NROPasteboard {
 public:
  // Needs NROGtkEnvironment::initialize() (a display) first.
  NROGtkPasteboard();
  void setValue(const std::string& value, std::string_view type) override;
  void readText(TextCompletion done) override;
};
