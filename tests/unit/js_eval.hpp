// Evaluates script text in a real JavaScriptCore context, in-process and without a display,
// so tests can prove that generated script parses and yields exactly the intended values.
#pragma once

#include <optional>
#include <string>

#include <jsc/jsc.h>

#include "glib_handles.hpp"

struct JsResult {
  std::optional<std::string> value;  // the result as JSON text; nullopt when the script threw
  std::string exception;
};

// Runs `setup` (may be empty) and then evaluates `expression`; the result is JSON.stringify'd.
inline JsResult evaluate_js(const std::string& setup, const std::string& expression) {
  const auto context = GRef<JSCContext>::adopt(jsc_context_new());
  const std::string script = setup + "\n;JSON.stringify(" + expression + ")";
  const auto result =
      GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.c_str(), static_cast<gssize>(script.size())));
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    return {std::nullopt, jsc_exception_get_message(exception)};
  }
  if (jsc_value_is_undefined(result.get())) return {std::nullopt, "undefined result"};
  GChars text(jsc_value_to_string(result.get()));
  return {std::string(text.get()), ""};
}
