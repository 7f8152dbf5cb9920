// Reads config.xml: the plug-in map (lower-cased service name -> class name), the
// start-up plug-ins in document order, the preferences (lower-cased names) and the start
// page. It is the event handler of an NROXMLParser pass; a parse error is fatal, because
// the file is part of the application bundle. Main thread, once per host.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/preferences.h"
#include "host/xml_parser.h"

class NROConfigParser : public NROXMLParserDelegate {
 public:
  void didStartElement(const std::string& name, const Attributes& attributes) override;
  void didEndElement(const std::string& name) override;
  // Logs "config.xml parse error line <l> col <c>" and aborts.
  [[noreturn]] void parseErrorOccurred(long line, long column) override;

  const std::map<std::string, std::string>& pluginsDict() const { return pluginsDict_; }
  // The preferences as a dictionary (a copy).
  NROPreferences settings() const;
  const std::optional<std::string>& startPage() const { return startPage_; }
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  const std::optional<std::string>& featureName() const { return featureName_; }

 private:
  std::optional<std::string> featureName_;
  std::map<std::string, std::string> pluginsDict_;
  std::map<std::string, std::string> settings_;  // lower-cased name -> value
  std::optional<std::string> startPage_;
  std::vector<std::string> startupPluginNames_;
};
