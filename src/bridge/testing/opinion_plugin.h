// A plug-in for navigation tests: answers every navigation question as told and keeps the
// navigation types it was asked with.
#pragma once

#include <optional>
#include <vector>

#include "bridge/plugin.h"

class NROOpinionPlugin : public NROPlugin {
 public:
  std::optional<bool> answer;
  std::vector<NRONavigationType> seen;
  std::optional<bool> shouldOverrideLoadWithRequest(const NROURLRequest&, NRONavigationType type) override {
    seen.push_back(type);
    return answer;
  }
};
