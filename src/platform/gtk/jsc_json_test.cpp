/*
 * Checks NROJSONFromJSCValue against JSON.stringify in a fresh JavaScriptCore context. Each case
 * script is evaluated, read both ways and compared as dump() text, so the value's kind and its
 * shape must both match. Values that have no JSON text must come back null. Long strings and
 * sparse arrays must keep their shape.
 */
#include "platform/gtk/jsc_json.h"

#include <gtest/gtest.h>

#include "platform/gtk/gobject_ptr.h"

namespace {

class JSCJSONTest : public ::testing::Test {
 protected:
  GObjectPtr<JSCContext> context = GObjectPtr<JSCContext>::adopt(jsc_context_new());

  // Evaluates one case in the fixture's context and reports any exception together with its
  // script, so a broken case fails where it starts and not later as a mismatched reading.
  GObjectPtr<JSCValue> value(const std::string& script) {
    auto v = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), -1));
    EXPECT_EQ(jsc_context_get_exception(context.get()), nullptr) << script;
    return v;
  }

  // What JSON.stringify makes of the value, read back: the reading the direct path must match.
  nlohmann::json stringified(JSCValue* v) {
    // Indent 0 gives compact text. When JSON.stringify gives no text, the result is a null json,
    // which is what the converter must also return. Parsing with exceptions off does not throw on
    // bad text.
    NROGCharPtr text(jsc_value_to_json(v, 0));
    return text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json();
  }
};

TEST_F(JSCJSONTest, ReadsValuesAsJSONStringifyDoes) {
  // dump() compares number kinds too: integral values are integers, as in JSON text.
  const char* cases[] = {
      "['Echo1', 'Echo', 'echo', ['ping', 5]]",
      "[1, 2.5, -0, 1e20, 1e21, 2 ** 53, -(2 ** 63), 2 ** 63, 2 ** 64, -1.5e-7, NaN, Infinity, -Infinity]",
      "[true, false, null, undefined, , 'x']",
      "({a: 1, b: undefined, c: function () {}, d: [undefined, function () {}, null], e: {f: 'g'}, '0': 0})",
      "['h\\u00e9llo \\u2028 \"q\" \\\\ \\n \\t \\u0001', '\\ud83d\\ude00', '']",
      "[new Date(0), {when: new Date(0)}]",
      "[new Uint8Array([1, 2]), new Map([[1, 2]]), new Set([1]), /re/g, new ArrayBuffer(2)]",
      "[new Number(3), new String('s'), new Boolean(false)]",
      "({toJSON: function () { return 'mine'; }})",
      "[{inner: {toJSON: function () { return 7; }}}]",
      "(function () { var o = Object.create(null); o.k = [1]; return o; })()",
      "Object.create({inherited: 1}, {own: {value: 2, enumerable: true}, hidden: {value: 3}})",
      "(function () { var a = [1, 2]; a.extra = 3; return a; })()",
      "({get computed() { return 6 * 7; }})",
      "[Symbol('s'), {s: Symbol('s')}]",
      "(function () { var a = 'leaf'; for (var i = 0; i < 1000; i++) a = [a, {k: i}]; return a; })()",
      "(function () { var a = []; a.length = 40000000; return [a.length]; })()",
      "'text'",
      "42",
      "true",
      "null",
  };
  // One test loops over every case, so SCOPED_TRACE puts the script on each failure.
  for (const char* script : cases) {
    SCOPED_TRACE(script);
    auto v = value(script);
    EXPECT_EQ(NROJSONFromJSCValue(v.get()).dump(), stringified(v.get()).dump());
  }
}

TEST_F(JSCJSONTest, ValuesWithoutJSONTextBecomeNull) {
  const char* cases[] = {
      "undefined",
      "(function () {})",
      "(function () { var a = [1]; a.push(a); return a; })()",  // a cycle
      "(function () { var o = {}; o.self = {back: o}; return o; })()",
  };
  for (const char* script : cases) {
    SCOPED_TRACE(script);
    EXPECT_TRUE(NROJSONFromJSCValue(value(script).get()).is_null());
  }
  // A null pointer must give null as well, not fail.
  EXPECT_TRUE(NROJSONFromJSCValue(nullptr).is_null());
}

TEST_F(JSCJSONTest, LongStringsAndSparseArraysKeepTheirShape) {
  // The string is 1 << 21 = 2,097,152 characters, and the size check shows it arrives whole and is
  // not cut short.
  auto big = NROJSONFromJSCValue(value("[{NROType: 'ArrayBuffer', data: 'A'.repeat(1 << 21)}]").get());
  ASSERT_TRUE(big.is_array());
  EXPECT_EQ(big[0]["NROType"], "ArrayBuffer");
  EXPECT_EQ(big[0]["data"].get_ref<const std::string&>().size(), 1u << 21);

  // A length far beyond the elements goes the text path, with JavaScript's own limits.
  auto sparse = NROJSONFromJSCValue(value("(function () { var a = [7]; a.length = 3; return a; })()").get());
  EXPECT_EQ(sparse.dump(), "[7,null,null]");
}

}  // namespace
