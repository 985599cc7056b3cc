// For tests only: runs a script in a web view's page and waits for its answer.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/pump.h"

namespace tb::gtk {

// Runs `body` as an async function in the page and gives its answer as text,
// "error: ..." where it failed; empty after 30 s.
inline std::string CallPage(WebKitWebView* view, const char* body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &err);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          o->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          o->text = std::string("error: ") + err->message;
          g_error_free(err);
        }
        o->done = true;
      },
      &out);
  PumpUntil([&] { return out.done; });
  return out.text;
}

}  // namespace tb::gtk
