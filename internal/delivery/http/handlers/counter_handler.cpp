/*
 * Maps each counter request onto one call of the counter service. A handler reads the caller's id,
 * then the ids in the path, then the body or query; a helper that refuses its part has already
 * answered 400, so the handler just returns. Failures of the service go through renderFailure,
 * which picks the status, and results are sent as JSON, with 201 where something was added.
 * Ownership is not tested here: the caller's id travels with each call. The service pointer is the
 * only thing requests share.
 */
#include "internal/delivery/http/handlers/counter_handler.hpp"

#include <cmath>
#include <map>
#include <vector>

#include "internal/delivery/http/handlers/params.hpp"
#include "internal/delivery/http/handlers/render.hpp"
#include "internal/delivery/http/middleware/auth/identity.hpp"
#include "internal/domain/entities/errors.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/value.hpp"
#include "platform/timeutil/zoned_time.hpp"

namespace quorrel::handlers {
namespace {

std::int64_t callerID(web::RequestContext& ctx) {
  return middleware::CallerIdentity(ctx).userID;
}

// The ":id" segment, or nothing after answering 400.
std::optional<std::int64_t> counterID(web::RequestContext& ctx) {
  // Any 64-bit number passes, so 0 and negative ids are not refused here but go on to the service.
  auto id = ParseInt64(ctx.Param("id"));
  if (!id) ctx.JSONError(400, "Invalid counter ID");
  return id;
}

// The ":entryId" segment, or nothing after answering 400.
std::optional<std::int64_t> entryIDParam(web::RequestContext& ctx) {
  auto id = ParseInt64(ctx.Param("entryId"));
  if (!id) ctx.JSONError(400, "Invalid entry ID");
  return id;
}

// Turns a parse failure into nothing, so a request with start_date=abc is not refused but listed
// without a start.
std::optional<entities::ZonedTime> dateBound(std::string_view text) {
  auto date = timeutil::ParseDate(text);
  if (!date) return std::nullopt;
  return *date;
}

// Answers a failed call: 404 for a missing counter (by identity), 400 with the rule's own text
// for an entry that breaks one or a text that cannot be stored, the route's 500 text otherwise.
void renderFailure(web::RequestContext& ctx, const base::Error& error,
                   std::string_view internalText) {
  // An error that matches none of these tests ends as a 500 with the route's fixed text, so a new
  // service error that clients should be told about needs a branch here.
  if (entities::IsEntryRuleError(error) || error == entities::ErrTextHasNul) {
    ctx.JSONError(400, error.Message());
  } else if (error == entities::ErrCounterNotFound) {
    ctx.JSONError(404, "Counter not found");
  } else if (error == entities::ErrCounterEntryNotFound) {
    ctx.JSONError(404, "Counter entry not found");
  } else {
    // The cause, on the request's log entry; a write's says when its outcome is unknown.
    RenderInternalError(ctx, internalText, error);
  }
}

// One element of an import's list, or the text of what is wrong with it.
base::Result<counter::EntryRequest> importedEntry(const json::Value& item, std::size_t index) {
  // Counts from zero: the third element is reported as "entries[2]: value is required".
  const std::string place = "entries[" + std::to_string(index) + "]: ";
  if (!item.IsObject()) {
    return base::Error::New(place + "an entry must be an object with a value and a date");
  }
  counter::EntryRequest entry;
  const json::Value* value = item.Find("value");
  if (value == nullptr || value->IsNull()) return base::Error::New(place + "value is required");
  // Whole numbers only, and none so large that a double no longer holds every integer.
  constexpr double kExact = 9'007'199'254'740'992.0;  // 2^53
  // IsNumber comes first, so AsNumber is read only from a number. 2.5 is refused because
  // truncation gives 2, while 3.0 passes as 3; plus or minus 2^53 itself is still let through. An
  // infinity equals its own truncation but fails the bound.
  if (!value->IsNumber() || std::trunc(value->AsNumber()) != value->AsNumber() ||
      std::fabs(value->AsNumber()) > kExact) {
    return base::Error::Wrap(place, entities::ErrEntryValueRange);
  }
  // The test above leaves only whole values far inside the 64-bit range, so the cast neither
  // rounds nor overflows.
  entry.Value = static_cast<std::int64_t>(value->AsNumber());
  // A missing or null date is no error at this point: `ok` stays true and the entry's date is left
  // empty for the service to judge. Only a value of another type, such as true or 5, is refused
  // here.
  TextMember date = FindTextMember(item, "date");
  if (!date.ok) return base::Error::Wrap(place, entities::ErrEntryDateFormat);
  entry.Date = std::move(date.text);
  return entry;
}

}  // namespace

CounterHandler::CounterHandler(std::shared_ptr<const counter::CounterService> counterService)
    : counterService_(std::move(counterService)) {}

boost::asio::awaitable<void> CounterHandler::Create(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  counter::CreateCounterRequest request;
  if (!BindBody(ctx, request)) co_return;
  auto created = co_await counterService_->Create(ctx.Context(), userID, std::move(request));
  if (!created) {
    renderFailure(ctx, created.error(), "Failed to create counter");
    co_return;
  }
  RenderJSON(ctx, 201, *created);
}

boost::asio::awaitable<void> CounterHandler::List(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  std::string search(ctx.Query("search"));
  auto counters = co_await counterService_->List(ctx.Context(), userID, std::move(search));
  if (!counters) {
    renderFailure(ctx, counters.error(), "Failed to fetch counters");
    co_return;
  }
  RenderJSON(ctx, 200, *counters);
}

boost::asio::awaitable<void> CounterHandler::Get(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  auto found = co_await counterService_->Get(ctx.Context(), *id, userID);
  if (!found) {
    renderFailure(ctx, found.error(), "Failed to fetch counter");
    co_return;
  }
  RenderJSON(ctx, 200, *found);
}

boost::asio::awaitable<void> CounterHandler::Update(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  // The path is judged before the body, so a request with a bad id and a bad body hears only about
  // the id and gets a single answer.
  auto id = counterID(ctx);
  if (!id) co_return;
  counter::UpdateCounterRequest request;
  if (!BindBody(ctx, request)) co_return;
  auto updated = co_await counterService_->Update(ctx.Context(), *id, userID, std::move(request));
  if (!updated) {
    renderFailure(ctx, updated.error(), "Failed to update counter");
    co_return;
  }
  RenderJSON(ctx, 200, *updated);
}

boost::asio::awaitable<void> CounterHandler::Delete(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  auto deleted = co_await counterService_->Delete(ctx.Context(), *id, userID);
  if (!deleted) {
    renderFailure(ctx, deleted.error(), "Failed to delete counter");
    co_return;
  }
  ctx.JSON(200, R"({"message":"Counter deleted successfully"})");
}

boost::asio::awaitable<void> CounterHandler::Increment(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  counter::IncrementRequest request;
  if (!BindBody(ctx, request)) co_return;
  auto entry = co_await counterService_->Increment(ctx.Context(), *id, userID, request);
  if (!entry) {
    renderFailure(ctx, entry.error(), "Failed to create counter entry");
    co_return;
  }
  RenderJSON(ctx, 201, *entry);
}

boost::asio::awaitable<void> CounterHandler::DeleteEntry(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  auto entryID = entryIDParam(ctx);
  if (!entryID) co_return;
  // Counter, entry and caller are integers of one type, so a swap would compile unnoticed;
  // UpdateEntry passes them in the same order.
  auto deleted = co_await counterService_->DeleteEntry(ctx.Context(), *id, *entryID, userID);
  if (!deleted) {
    renderFailure(ctx, deleted.error(), "Failed to delete counter entry");
    co_return;
  }
  ctx.JSON(200, R"({"message":"Counter entry deleted successfully"})");
}

boost::asio::awaitable<void> CounterHandler::AddEntry(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  counter::EntryRequest request;
  // The last argument replaces the binder's own text when an optional text member holds something
  // else, so a date sent as a number is answered with the date-format rule.
  if (!BindBody(ctx, request, entities::ErrEntryDateFormat.Message())) co_return;
  auto entry = co_await counterService_->AddEntry(ctx.Context(), *id, userID, std::move(request));
  if (!entry) {
    renderFailure(ctx, entry.error(), "Failed to create counter entry");
    co_return;
  }
  RenderJSON(ctx, 201, *entry);
}

boost::asio::awaitable<void> CounterHandler::UpdateEntry(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  auto entryID = entryIDParam(ctx);
  if (!entryID) co_return;
  counter::EntryRequest request;
  if (!BindBody(ctx, request, entities::ErrEntryDateFormat.Message())) co_return;
  auto entry = co_await counterService_->UpdateEntry(ctx.Context(), *id, *entryID, userID,
                                                     std::move(request));
  if (!entry) {
    renderFailure(ctx, entry.error(), "Failed to update counter entry");
    co_return;
  }
  RenderJSON(ctx, 200, *entry);
}

boost::asio::awaitable<void> CounterHandler::ImportEntries(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  // The body is decoded to a generic value and read element by element through importedEntry,
  // which lets a refusal name the element at fault; BindBody is not used.
  auto body = json::Decode(ctx.Req().body);
  if (!body) {
    ctx.JSONError(400, body.error().Message());
    co_return;
  }
  const json::Value* list = body->Find("entries");
  // The pointer and the type must be tested before AsArray is read. A missing list, a value that
  // is no array, an empty list and one that is too long share one answer; a list of exactly
  // kMaxImportEntries passes.
  if (list == nullptr || !list->IsArray() || list->AsArray().empty() ||
      list->AsArray().size() > counter::kMaxImportEntries) {
    ctx.JSONError(400, entities::ErrImportSize.Message());
    co_return;
  }
  std::vector<counter::EntryRequest> entries;
  entries.reserve(list->AsArray().size());
  for (const json::Value& item : list->AsArray()) {
    // The size serves as the index because each earlier element added exactly one entry: it is 0
    // for the first element and 2 for the third.
    auto entry = importedEntry(item, entries.size());
    // The first bad element ends the request before the service is called, so nothing of the list
    // is imported.
    if (!entry) {
      ctx.JSONError(400, entry.error().Message());
      co_return;
    }
    entries.push_back(std::move(*entry));
  }
  auto imported =
      co_await counterService_->ImportEntries(ctx.Context(), *id, userID, std::move(entries));
  if (!imported) {
    renderFailure(ctx, imported.error(), "Failed to import counter entries");
    co_return;
  }
  // Built by hand, as a number needs no escaping: a count of 3 gives {"imported":3}.
  ctx.JSON(201, "{\"imported\":" + std::to_string(*imported) + "}");
}

boost::asio::awaitable<void> CounterHandler::GetEntries(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  // A missing or malformed bound is no bound at all.
  std::optional<entities::ZonedTime> start = dateBound(ctx.Query("start_date"));
  // Each bound is read on its own, so one may be set without the other; their order is not
  // compared here.
  std::optional<entities::ZonedTime> end = dateBound(ctx.Query("end_date"));
  auto entries = co_await counterService_->GetEntries(ctx.Context(), *id, userID, start, end);
  if (!entries) {
    renderFailure(ctx, entries.error(), "Failed to fetch counter entries");
    co_return;
  }
  RenderJSON(ctx, 200, *entries);
}

boost::asio::awaitable<void> CounterHandler::GetStats(web::RequestContext& ctx) const {
  const std::int64_t userID = callerID(ctx);
  auto id = counterID(ctx);
  if (!id) co_return;
  // A missing or unreadable window is 0, which the service replaces by its default.
  const std::int64_t days = ParseInt64(ctx.Query("days")).value_or(0);
  auto stats = co_await counterService_->GetStats(ctx.Context(), *id, userID, days);
  if (!stats) {
    renderFailure(ctx, stats.error(), "Failed to fetch statistics");
    co_return;
  }
  // Wraps the list in an object, so the answer is {"daily_stats":[...]} and not a bare array.
  std::map<std::string, entities::DailyStatList> body{{"daily_stats", std::move(*stats)}};
  RenderJSON(ctx, 200, body);
}

std::shared_ptr<CounterHandler> NewCounterHandler(
    std::shared_ptr<const counter::CounterService> counterService) {
  return std::make_shared<CounterHandler>(std::move(counterService));
}

}  // namespace quorrel::handlers
