// JavaScript values handed over by WebKit (script message bodies, evaluation results) as
// JSON values, the way JSON.stringify sees them.
#pragma once

#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

// Undefined, and anything JSON cannot express at the top level, become null. Arrays, plain
// objects, strings, numbers and booleans are read directly from the value; other objects
// (dates, typed arrays, objects with toJSON) and values nested deeper than JSON text
// usually goes take the JSON.stringify path. Integral numbers come back as integers.
// Main thread, where WebKit hands values over.
nlohmann::json NROJSONFromJSCValue(JSCValue* value);
