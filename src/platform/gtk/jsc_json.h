// JavaScript values handed over by WebKit (script message bodies, evaluation results) as
// JSON values, the way JSON.stringify sees them.
#pragma once

#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

// Undefined, and anything JSON cannot express at the top level, become null. Long values made
// mostly of strings are read directly from the value; everything else, and values holding
// dates, typed arrays, objects with toJSON or very deep nesting, take the JSON.stringify
// path. Integral numbers come back as integers.
// Main thread, where WebKit hands values over.
nlohmann::json NROJSONFromJSCValue(JSCValue* value);
