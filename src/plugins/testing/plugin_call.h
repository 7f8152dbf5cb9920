// Runs one action of a plug-in through a fake host's command queue, as the page would send
// it, and waits for its reply. Main thread; for plug-in tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"

// The reply to [callbackId, service, action, args]; an empty reply (and a test failure) when
// none comes. A reply never keeps its callback.
inline NROPluginReply NROTestCallPlugin(NROFakeHost& host, const std::string& callbackId, const std::string& service,
                                        const std::string& action, nlohmann::json args) {
  auto command =
      NROInvokedUrlCommand::commandFromJson(nlohmann::json::array({callbackId, service, action, std::move(args)}));
  EXPECT_TRUE(command && host.queue()->execute(*command));
  auto reply = NROWaitForPluginReply(host.view(), callbackId);
  if (!reply) {
    ADD_FAILURE() << service << "." << action << ": no reply";
    return {};
  }
  EXPECT_FALSE(reply->keepCallback);
  return *reply;
}
