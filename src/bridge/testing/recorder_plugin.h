// A plug-in for bridge tests: records the actions it runs and answers as told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridge/command_delegate.h"
#include "bridge/plugin.h"
#include "bridge/plugin_registry.h"

// A plug-in that records each action it runs in one journal shared by every instance; actions
// either only record, reply OK with "done", run the hook, or throw.
class NRORecorderPlugin : public NROPlugin {
 public:
  // Every instance appends "<service-ish tag>:<action>:<first argument>" here.
  static std::vector<std::string>& journal() {
    // A function-local static shared by all instances; nothing in the class ever clears it.
    static std::vector<std::string> j;
    return j;
  }
  // Runs inside "hook" actions, when set.
  static std::function<void(NRORecorderPlugin&, const NROInvokedUrlCommand&)>& hook() {
    // Shared by all instances like the journal; it stays empty until a test assigns it.
    static std::function<void(NRORecorderPlugin&, const NROInvokedUrlCommand&)> h;
    return h;
  }
  static void registerAs(const std::string& className) {
    // Registers the class under the given name, which NROFakeHost service maps can then point to.
    NROPluginRegistry::shared().registerClass<NRORecorderPlugin>(className);
  }

  void record(const NROInvokedUrlCommand& c) {
    // Each entry is the method name, ':' and the first argument dumped as JSON, with "" standing
    // in when the argument is absent.
    journal().push_back(*c.methodName() + ":" + c.argumentAtIndex(0, "").dump());
  }
  void ok(const NROInvokedUrlCommand& c) {
    record(c);
    commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK, "done"), c.callbackId());
  }
  void runHook(const NROInvokedUrlCommand& c) {
    record(c);
    // When no hook is set the action only records.
    if (hook()) hook()(*this, c);
  }
  void fail(const NROInvokedUrlCommand& c) {
    record(c);
    // Recording first means the journal shows the attempt even though the action throws.
    throw std::runtime_error("boom");
  }

  // The "record" action sends no reply at all.
  NRO_PLUGIN_ACTIONS(NRORecorderPlugin, {"ok", &NRORecorderPlugin::ok}, {"hook", &NRORecorderPlugin::runHook},
                     {"fail", &NRORecorderPlugin::fail}, {"record", &NRORecorderPlugin::record})
};
