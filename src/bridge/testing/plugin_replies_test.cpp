/*
 * Checks the reply decoder against scripts built by the command delegate itself, so the test
 * follows whatever spelling callbackScript uses, and checks that text of other shapes is refused.
 * The second test sends replies through a fake host's delegate and finds them again in its
 * headless view, one by id and then all together.
 */
#include "bridge/testing/plugin_replies.h"

#include <gtest/gtest.h>

#include "bridge/command_delegate.h"
#include "bridge/testing/fake_host.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

// The decoder reads what the command delegate writes, whatever the result holds.
TEST(PluginReplies, DecodeWhatTheDelegateWrites) {
  struct Case {
    const char* name;
    NROPluginResultPtr result;
    NROPluginReply expected;
  };
  // The message imitates both the id separator and the script's tail, checking that the decoder
  // keeps the message intact.
  auto keep = NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, json::array({1, "a,', 0)"}));
  keep->setKeepCallbackAsBool(true);
  const Case cases[] = {
      {"text",
       NROPluginResult::resultWithStatus(NROResultStatus::OK, "done"),
       {"cb1", NROResultStatus::OK, "done", false}},
      {"error with an object",
       NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::ERROR, json{{"code", 5}}),
       {"cb1", NROResultStatus::ERROR, json{{"code", 5}}, false}},
      {"kept, with a message that looks like the script's end",
       keep,
       {"cb1", NROResultStatus::OK, json::array({1, "a,', 0)"}), true}},
      {"no result", nullptr, {"cb1", NROResultStatus::NO_RESULT, nullptr, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NRODecodePluginReply(NROCommandDelegateImpl::callbackScript(c.result.get(), "cb1")), c.expected);
  }
  // Refused in turn: a script of another kind, one cut short before the tail, and one whose
  // message "{bad" is not JSON.
  for (const char* other : {"nerovo.fireDocumentEvent('pause');", "nerovo.require('nerovo/exec').nativeCallback('x',",
                            "nerovo.require('nerovo/exec').nativeCallback('x',1,{bad,0, 0)"}) {
    EXPECT_EQ(NRODecodePluginReply(other), std::nullopt) << other;
  }
}

TEST(PluginReplies, WaitingFindsTheReplyToOneIdAmongOthers) {
  NROTestSandbox sandbox;
  auto host = NROFakeHost::make();
  auto delegate = host->delegate();
  // A plain script the view evaluates yields no reply.
  delegate->evalJs("other();");
  delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(NROResultStatus::OK, 1), "a");
  delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(NROResultStatus::OK, 2), "b");
  // Reply "a" is passed over while waiting for "b".
  auto reply = NROWaitForPluginReply(host->view(), "b");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, 2);
  // Two replies: the "other();" evaluation adds none.
  EXPECT_EQ(NROPluginReplies(host->view()).size(), 2u);
  // A short timeout keeps the wait for an id that never comes brief.
  EXPECT_FALSE(NROWaitForPluginReply(host->view(), "c", std::chrono::milliseconds(20)));
}
