// Whether two readings of the page's text are the same to a plug-in, for tests and fuzz
// harnesses that hold one JSON reader against another. Stricter than nlohmann's ==, which
// takes 1, 1u and 1.0 (and 0.0 and -0.0) for one value: here the kinds must match at every
// level (signed, unsigned and floating-point numbers apart, byte buffers byte for byte) and
// doubles bit for bit. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "bridge/invoked_url_command.h"

bool NROSameValue(const nlohmann::json& a, const nlohmann::json& b);
bool NROSameValue(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b);
// Same fields and the same arguments, in order.
bool NROSameCommands(const std::optional<std::vector<NROInvokedUrlCommand>>& a,
                     const std::optional<std::vector<NROInvokedUrlCommand>>& b);
// A command list as text for failure messages; byte buffers show as their size.
std::string NRODescribeCommands(const std::optional<std::vector<NROInvokedUrlCommand>>& commands);
