#include "platform/gtk/jsc_json.h"

#include <cmath>

#include "platform/gtk/gobject_ptr.h"
#include "platform/main_queue.h"

namespace {

// Deeper values (and cycles, which structured clones may carry) go through JSON.stringify,
// which reports them properly instead of recursing without end.
constexpr int kMaxDepth = 200;
// A sparse array can claim a length far beyond its elements; those take the text path too,
// where JavaScript's own limits apply.
constexpr int32_t kMaxElements = 1 << 24;

// JSON text read back; null for none.
nlohmann::json parsed(const NROGCharPtr& text) {
  if (!text) return nullptr;
  nlohmann::json value = nlohmann::json::parse(text.get(), nullptr, false);
  // Moved, not copied: a copy recurses as deep as the page nested the value.
  if (value.is_discarded()) return nullptr;
  return value;
}

// A value through JavaScript's own JSON.stringify; null when it has no JSON text.
nlohmann::json viaJSONText(JSCValue* value) { return parsed(NROGCharPtr(jsc_value_to_json(value, 0))); }

nlohmann::json numberOf(double number) {
  if (!std::isfinite(number)) return nullptr;
  // JSON.stringify writes integral values below 1e21 as digits, which read back as integers.
  if (number == std::trunc(number)) {
    if (std::fabs(number) < 9223372036854775808.0) return static_cast<int64_t>(number);
    if (number > 0 && number < 18446744073709551616.0) return static_cast<uint64_t>(number);
  }
  return number;
}

// A function of JavaScript's, made in the value's context. WebKit reads every message in one
// context of the UI process's own, so the function of the last context is kept; a held
// function holds its context, so no more than that one is kept. Kept for the life of the
// process: a JavaScriptCore context must not be destroyed while the process exits.
struct Helper {
  explicit Helper(const char* text) : source(text) {}
  const char* source;
  GObjectPtr<JSCContext> context;
  GObjectPtr<JSCValue> function;
};

// Calls a helper with value; null when it threw.
GObjectPtr<JSCValue> call(Helper& helper, JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  if (helper.context.get() != context) {
    helper.function = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, helper.source, -1));
    helper.context = GObjectPtr<JSCContext>::retain(context);
  }
  auto result =
      GObjectPtr<JSCValue>::adopt(jsc_value_function_call(helper.function.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  if (jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    return {};
  }
  return result;
}

// Whether an object reads as its own enumerable properties: a plain object without toJSON.
bool isPlainObject(JSCValue* value) {
  static auto* test = new Helper{
      "(function (v) { var p = Object.getPrototypeOf(v);"
      " return (p === Object.prototype || p === null) && typeof v.toJSON !== 'function'; })"};
  auto answer = call(*test, value);
  return answer && jsc_value_to_boolean(answer.get());
}

// Text crosses from JavaScript at a few nanoseconds a character and is read back at ten
// more, while each value read directly costs about a microsecond. So a value is read as
// JSON text unless it is long and most of it is long strings (a Base64 buffer, a file's
// text): then its values are read one by one and only the strings are converted.
// The helper gives the JSON text, undefined when there is none, or null for "read directly".
constexpr char kTextOrNull[] = R"JS((function (v) {
  var text = JSON.stringify(v);
  if (typeof text !== 'string' || text.length < 65536) return text;
  var budget = text.length / 256, stack = [v];
  while (stack.length) {
    var x = stack.pop();
    if (--budget < 0) return text;
    if (x !== null && typeof x === 'object') {
      var keys = Object.keys(x);
      for (var i = 0; i < keys.length; i++) stack.push(x[keys[i]]);
    }
  }
  return null;
}))JS";

// Reads value into out; false when it must take the JSON.stringify path as a whole.
// For a property, an omitted value (undefined, a function) leaves out discarded.
bool read(JSCValue* value, int depth, bool property, nlohmann::json& out) {
  if (depth > kMaxDepth) return false;
  if (jsc_value_is_string(value)) {
    out = NROTakeGString(jsc_value_to_string(value));
  } else if (jsc_value_is_number(value)) {
    out = numberOf(jsc_value_to_double(value));
  } else if (jsc_value_is_boolean(value)) {
    out = static_cast<bool>(jsc_value_to_boolean(value));
  } else if (jsc_value_is_null(value)) {
    out = nullptr;
  } else if (jsc_value_is_array(value)) {
    auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    double count = jsc_value_to_double(length.get());
    if (!(count >= 0 && count <= kMaxElements)) return false;
    out = nlohmann::json::array();
    out.get_ref<nlohmann::json::array_t&>().reserve(static_cast<size_t>(count));
    for (guint i = 0; i < static_cast<guint>(count); ++i) {
      auto element = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, i));
      nlohmann::json item;
      if (!read(element.get(), depth + 1, false, item)) return false;
      out.push_back(std::move(item));
    }
  } else if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
    if (!isPlainObject(value)) return false;  // JSON.stringify knows dates, typed arrays and the rest
    out = nlohmann::json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      auto member = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, *name));
      nlohmann::json item(nlohmann::json::value_t::discarded);
      if (!read(member.get(), depth + 1, true, item)) {
        g_strfreev(names);
        return false;
      }
      if (!item.is_discarded()) out[*name] = std::move(item);
    }
    g_strfreev(names);
  } else {
    // undefined, functions and symbols: left out of objects, null elsewhere.
    if (!property) out = nullptr;
  }
  return true;
}

}  // namespace

nlohmann::json NROJSONFromJSCValue(JSCValue* value) {
  NRO_ASSERT_MAIN_THREAD();
  if (!value) return nullptr;
  nlohmann::json out;
  if (!jsc_value_is_object(value) || jsc_value_is_function(value)) {
    read(value, 0, false, out);  // a scalar, read as it is however long
    return out;
  }
  static auto* textOrNull = new Helper{kTextOrNull};
  auto text = call(*textOrNull, value);
  if (!text || jsc_value_is_undefined(text.get())) return nullptr;  // a cycle, a BigInt, ...
  if (jsc_value_is_string(text.get())) return parsed(NROGCharPtr(jsc_value_to_string(text.get())));
  if (read(value, 0, false, out)) return out;
  return viaJSONText(value);
}
