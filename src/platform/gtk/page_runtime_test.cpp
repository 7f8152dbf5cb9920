// The page runtime in a real page: commands posted by exec reach native as the command
// array, results come back through nativeCallback, and commands the page makes inside a
// callback come back as the value of the callback script.
#include <gtest/gtest.h>

#include "platform/gtk/gtk_web_view.h"
#include "platform/main_queue.h"
#include "platform/read_file.h"

namespace {

// Reads a runtime script from the source tree's js folder. A missing file gives an empty string,
// and the test rejects that for nerovo.js.
std::string readRuntime(const char* name) {
  return NROReadFile(std::string(NRO_SOURCE_DIR) + "/js/" + name).value_or("");
}

// Turns the main queue until the condition holds or ten seconds pass. False means the page never
// got that far.
bool pump(const std::function<bool()>& condition) {
  return NROMainQueue::main().runUntil(condition, std::chrono::seconds(10));
}

TEST(PageRuntimeTest, CommandsAndCallbacksCrossARealPage) {
  NROGtkWebView view(NRORect{});
  std::string runtime = readRuntime("nerovo.js");
  ASSERT_FALSE(runtime.empty());
  view.addUserScript(
      {readRuntime("wk-plugin.js") + "window.WEBVIEW_SERVER_URL = 'http://localhost:8080';", true, true});
  view.addUserScript({runtime, true, true});

  std::vector<nlohmann::json> commands;
  view.addScriptMessageHandler("nerovo", [&](const NROScriptMessage& m) { commands.push_back(m.body); });
  view.loadHTMLString(R"(<script>
    var exec = nerovo.require('nerovo/exec');
    document.addEventListener('deviceready', function () {
      exec(function (bytes, text) {
        window.got = [Array.from(new Uint8Array(bytes)), text];
        exec(null, null, 'Echo', 'afterCallback', [window.got]);
      }, null, 'Echo', 'echo', [new Uint8Array([1, 2, 3]), Velyx.convertFileSrc('/tmp/a.png')]);
    });
  </script>)",
                      std::string("http://localhost:8080/"));
  // The page posts its exec command only after deviceready, so the test waits for the first
  // message.
  ASSERT_TRUE(pump([&] { return !commands.empty(); }));
  const auto& command = commands[0];
  ASSERT_EQ(command.size(), 4u);
  EXPECT_EQ(command[1], "Echo");
  EXPECT_EQ(command[2], "echo");
  // The Uint8Array [1, 2, 3] crosses as an ArrayBuffer record whose data is base64 "AQID".
  EXPECT_EQ(command[3][0], nlohmann::json::parse(R"({"NROType":"ArrayBuffer","data":"AQID"})"));
  EXPECT_EQ(command[3][1], "http://localhost:8080/_file_/tmp/a.png");

  // The first element of the command is its callback id, and it is passed back to nativeCallback
  // to answer this command.
  std::string callbackId = command[0];
  // The reply is a MultiPart holding an ArrayBuffer "CQg=" (bytes 9, 8) and the text "t". The
  // callback receives these as bytes and text.
  std::string script = "nerovo.require('nerovo/exec').nativeCallback('" + callbackId +
                       R"(',1,{"NROType":"MultiPart","messages":[{"NROType":"ArrayBuffer","data":"CQg="},"t"]},0, 0))";
  nlohmann::json batch;
  bool done = false;
  view.evaluateJavaScript(script, [&](const nlohmann::json& value, const std::optional<std::string>& error) {
    EXPECT_FALSE(error) << *error;
    batch = value;
    done = true;
  });
  ASSERT_TRUE(pump([&] { return done; }));
  ASSERT_TRUE(batch.is_string());
  // The callback's own exec comes back as a JSON string: a batch with one command under the id
  // INVALID, carrying the values the callback saw.
  EXPECT_EQ(nlohmann::json::parse(batch.get<std::string>()),
            nlohmann::json::parse(R"([["INVALID","Echo","afterCallback",[[[9,8],"t"]]]])"));
  EXPECT_EQ(commands.size(), 1u) << "the command made in the callback is returned, not posted";
}

}  // namespace
