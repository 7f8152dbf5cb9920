/*
 * Collects settings from config.xml through XML parser callbacks. Preferences are stored under
 * lower-cased names. "feature" elements open a current feature for their "param" children, and
 * "didEndElement" closes it again. Params fill the plug-in map and the list of plug-ins to start
 * at launch. The "content" element sets the start page. Later elements overwrite earlier ones, and
 * a missing value attribute erases the earlier entry.
 */
#include "host/config_parser.h"

#include "platform/log.h"

namespace {
// Returns the attribute's value, or null if the attribute is absent; the pointer is valid only
// while attributes lives.
const std::string* attribute(const NROXMLParserDelegate::Attributes& attributes, const char* name) {
  auto it = attributes.find(name);
  return it == attributes.end() ? nullptr : &it->second;
}
}  // namespace

void NROConfigParser::didStartElement(const std::string& name, const Attributes& attributes) {
  if (name == "preference") {
    const std::string* key = attribute(attributes, "name");
    if (!key) return;
    const std::string* value = attribute(attributes, "value");
    if (value) {
      // The name is lower-cased but the value is kept as written. A preference repeated later
      // overwrites the earlier one, and one without a value removes it.
      settings_[NROLowercase(*key)] = *value;
    } else {
      settings_.erase(NROLowercase(*key));
    }
  } else if (name == "feature") {
    // A nameless feature opens none, even inside a named one: its params belong to nobody.
    const std::string* featureName = attribute(attributes, "name");
    featureName_ = featureName ? std::optional<std::string>(NROLowercase(*featureName)) : std::nullopt;
  } else if (name == "param") {
    // Params outside any named feature are ignored.
    if (!featureName_) return;
    const std::string* paramName = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    std::string n = paramName ? NROLowercase(*paramName) : std::string();
    // An "ios-package" param maps the feature to its value; a valueless one removes the mapping.
    if (n == "ios-package") {
      if (value) {
        pluginsDict_[*featureName_] = *value;
      } else {
        pluginsDict_.erase(*featureName_);
      }
    }
    const std::string* onload = attribute(attributes, "onload");
    // A param named "onload" needs the value exactly "true", case included. An "onload" attribute
    // on any param matches "true" in any case. Each match appends the feature again, so the list
    // can hold it more than once.
    bool startup = (n == "onload" && value && *value == "true") || (onload && NROLowercase(*onload) == "true");
    if (startup) startupPluginNames_.push_back(*featureName_);
  } else if (name == "content") {
    const std::string* src = attribute(attributes, "src");
    // A later content element without src clears the start page.
    startPage_ = src ? std::optional<std::string>(*src) : std::nullopt;
  }
}

void NROConfigParser::didEndElement(const std::string& name) {
  // Closing any feature clears the current one, even after a nested feature.
  if (name == "feature") featureName_.reset();
}

NROPreferences NROConfigParser::settings() const {
  NROPreferences preferences;
  // setNerovoSetting takes the value before the key.
  for (const auto& [key, value] : settings_) preferences.setNerovoSetting(value, key);
  return preferences;
}

void NROConfigParser::parseErrorOccurred(long line, long column) {
  // Any XML syntax error in config.xml is fatal and reports the line and column.
  NROFatal("config.xml parse error line {} col {}", line, column);
}
