#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/encode.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// Renders `value` as the JSON body with `code`. A value without a JSON form (a time outside the
// years 0..9999, say) leaves the body empty; the status is still sent and the chain ends.
//
// The text is written straight into the storage of the (still empty) response body, which the
// connection keeps from one request to the next, and moved back into it.
template <typename T>
void RenderJSON(web::RequestContext& ctx, int code, const T& value) {
  std::string& body = ctx.Writer().MutableBody();
  json::Writer writer(body.empty() ? std::move(body) : std::string());
  json::Write(writer, value);
  if (!writer.ok()) {
    ctx.Status(code);
    ctx.Abort();
    return;
  }
  ctx.JSON(code, writer.Take());
}

// Binds the body into `request`, or answers 400 with the binder's text; an optional text member
// holding anything but text or null is answered with `notText` instead.
template <typename R>
bool BindBody(web::RequestContext& ctx, R& request, std::string_view notText = {}) {
  auto bound = json::Bind(std::string_view(ctx.Req().body), request);
  if (!bound) {
    const bool ownWords = !notText.empty() && bound.error().Is(json::ErrNotText);
    ctx.JSONError(400, ownWords ? notText : std::string_view(bound.error().Message()));
  }
  return bound.ok();
}

// Answers 500 with `text`, the cause kept for the request's log entry (never sent).
inline void RenderInternalError(web::RequestContext& ctx, std::string_view text,
                                const base::Error& cause) {
  ctx.SetFailureCause(cause.Message());
  ctx.JSONError(500, text);
}

}  // namespace quorrel::handlers
