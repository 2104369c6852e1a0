#pragma once

#include <string_view>

#include "platform/json/encode.hpp"
#include "platform/web/request_context.hpp"

namespace quorrel::handlers {

// Renders `value` as the JSON body with `code`. A value without a JSON form (a time outside the
// years 0..9999, say) leaves the body empty; the status is still sent and the chain ends.
template <typename T>
void RenderJSON(web::RequestContext& ctx, int code, const T& value) {
  json::Writer writer;
  json::Write(writer, value);
  if (!writer.ok()) {
    ctx.Status(code);
    ctx.Abort();
    return;
  }
  ctx.JSON(code, writer.text());
}

}  // namespace quorrel::handlers
