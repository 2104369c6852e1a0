// Feeds arbitrary bytes to the JSON decoder, the record decoder and the binder. Properties:
// nothing crashes; every failure is one of the decoder's texts; a decoded Value encodes, and
// that text decodes again to an equal Value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "internal/usecase/auth/requests.hpp"
#include "internal/usecase/counter/requests.hpp"
#include "platform/json/bind.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/string_writer.hpp"
#include "platform/text/text.hpp"

namespace {

using namespace quorrel::json;

struct Every {
  std::string Text;
  std::string Mail;
  std::int64_t Count = 0;
  bool Flag = false;
  double Ratio = 0;
  std::optional<std::string> Note;
  static constexpr std::string_view kTypeName = "Every";
  static constexpr auto Fields() {
    return quorrel::json::Fields(
        quorrel::json::Field("Text", "text", &Every::Text, Required, Min(2), Max(8)),
        quorrel::json::Field("Mail", "mail", &Every::Mail, Email),
        quorrel::json::Field("Count", "count", &Every::Count, Required),
        quorrel::json::Field("Flag", "flag", &Every::Flag),
        quorrel::json::Field("Ratio", "ratio", &Every::Ratio),
        quorrel::json::Field("Note", "note", &Every::Note));
  }
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isDecodeFailure(std::string_view m) {
  return m == "EOF" || m == "unexpected EOF" || startsWith(m, "invalid character '") ||
         startsWith(m, "cannot decode ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = Decode(text);
  if (decoded.ok()) {
    auto encoded = Encode(*decoded);
    if (!encoded.ok()) std::abort();
    auto again = Decode(*encoded);
    if (!again.ok() || !(*again == *decoded)) std::abort();
    auto reencoded = Encode(*again);
    if (!reencoded.ok() || *reencoded != *encoded) std::abort();
  } else if (!isDecodeFailure(decoded.error().Message())) {
    std::abort();
  }

  Every record;
  auto bound = Bind(text, record);
  if (!bound.ok()) {
    const std::string& m = bound.error().Message();
    if (!isDecodeFailure(m) && !startsWith(m, "Key: 'Every.") &&
        !(bound.error().Is(ErrNotText) && startsWith(m, "note: "))) {
      std::abort();
    }
    // An optional member of another type leaves it empty.
    if (bound.error().Is(ErrNotText) && record.Note) std::abort();
    // A syntax verdict is the same whether the text is read as a Value or as a record.
    if (!decoded.ok() && !startsWith(decoded.error().Message(), "cannot decode ") &&
        m != decoded.error().Message()) {
      std::abort();
    }
  }
  // The service's own records: any body binds or fails with one of the texts above.
  quorrel::auth::RegisterRequest registration;
  if (auto r = Bind(text, registration);
      !r.ok() && !isDecodeFailure(r.error().Message()) &&
      !startsWith(r.error().Message(), "Key: 'RegisterRequest.") && !r.error().Is(ErrNotText)) {
    std::abort();
  }
  quorrel::counter::IncrementRequest increment;
  if (auto r = Bind(text, increment); !r.ok() && !isDecodeFailure(r.error().Message()) &&
                                      r.error().Message() !=
                                          "Key: 'IncrementRequest.Value' Error:"
                                          "Field validation for 'Value' failed "
                                          "on the 'required' tag") {
    std::abort();
  }
  (void)IsEmail(text);
  (void)quorrel::text::CountCodePoints(text);
  return 0;
}
