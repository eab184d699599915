// The C interface's codec: the C structs walked by the same field reader and writer as the C++
// kinds, straight between the caller's struct and the caller's buffer, without allocating.
#include "dartem/net/c_api.h"

#include <cstring>
#include <span>
#include <type_traits>

#include "byte_reader.hpp"
#include "byte_writer.hpp"
#include "c_fields.hpp"
#include "field_codec.hpp"

namespace dartem::net {
namespace {

// The C header repeats these limits as macros. A change made on one side alone stops the build
// here, before the two codecs can disagree about sizes.
static_assert(DARTEM_NET_PROTOCOL_VERSION == PROTOCOL_VERSION);
static_assert(DARTEM_NET_MAX_NAME_BYTES == MAX_NAME_BYTES);
static_assert(DARTEM_NET_MAX_TEXT_BYTES == MAX_TEXT_BYTES);
static_assert(DARTEM_NET_MAX_OBJECTS == MAX_OBJECTS);
static_assert(DARTEM_NET_MAX_VALUES == MAX_VALUES);
static_assert(DARTEM_NET_MAX_PAIRS == MAX_PAIRS);
// result_of adds one to a reason and dartem_net_result_text takes it off again, so the C codes
// have to stay exactly one above the C++ reasons.
static_assert(static_cast<int>(RejectReason::TooShort) + 1 == DARTEM_NET_TOO_SHORT);
static_assert(static_cast<int>(RejectReason::BadField) + 1 == DARTEM_NET_BAD_FIELD);

// Every count within its array, so the writer never reads past one.
class CountCheck {
  public:
    bool passed() const { return passed_; }

    // Catches the fields that carry no count. Strings and lists choose the more specialised
    // overloads below, and the elements of a list are not visited.
    template <class T>
    void operator()(const T&) {}
    void operator()(ConstCStringField field) { passed_ = passed_ && field.length <= field.limit; }
    template <class T>
    void operator()(ConstCListField<T> field) {
        passed_ = passed_ && field.count <= field.limit;
    }

  private:
    bool passed_ = true;
};

int result_of(RejectReason reason) {
    return static_cast<int>(reason) + 1;
}

}  // namespace
}  // namespace dartem::net

using namespace dartem::net;

extern "C" {

// Compiled into the library, so a caller can compare it with the macro in the header it was built
// against.
uint32_t dartem_net_abi_version(void) {
    return DARTEM_NET_ABI_VERSION;
}

size_t dartem_net_message_size(void) {
    return sizeof(dartem_net_message);
}

// Walks the struct twice, first to check its counts and then to write. After OK or
// BUFFER_TOO_SMALL, `size` holds the bytes the whole datagram needs, so a null `out` with capacity
// 0 works as a size query. After BAD_ARGUMENT `size` is untouched.
int dartem_net_encode(const dartem_net_message* message, uint8_t* out, size_t capacity,
                      size_t* size) {
    if (message == nullptr || size == nullptr || (out == nullptr && capacity > 0)) {
        return DARTEM_NET_BAD_ARGUMENT;
    }
    CountCheck counts;
    const bool known =
        visit_kind(*message, [&](const auto& kind) { for_each_field(kind, counts); });
    if (!known || !counts.passed()) return DARTEM_NET_BAD_ARGUMENT;
    BufferWriter bytes(std::span<std::uint8_t>(out, capacity));
    write_header(bytes, static_cast<std::uint8_t>(message->kind));
    FieldWriter writer(bytes);
    visit_kind(*message, [&](const auto& kind) { for_each_field(kind, writer); });
    *size = bytes.size();
    // After an overflow the buffer holds only the leading pieces that fit: the first one that does
    // not fit pushes the count past the end, and that keeps later, smaller ones out too.
    return bytes.overflowed() ? DARTEM_NET_BUFFER_TOO_SMALL : DARTEM_NET_OK;
}

// A header refusal leaves `message` as it was and sets `version`, if given, to the sender's
// version for OTHER_VERSION and to 0 for other reasons. In the remaining cases `version` is not
// written.
int dartem_net_decode(const uint8_t* datagram, size_t size, dartem_net_message* message,
                      uint8_t* version) {
    if (message == nullptr || (datagram == nullptr && size > 0)) return DARTEM_NET_BAD_ARGUMENT;
    const std::span<const std::uint8_t> bytes(datagram, size);
    const HeaderCheck header = check_header(bytes);
    if (header.rejection) {
        if (version != nullptr) *version = header.rejection->version;
        return result_of(header.rejection->reason);
    }
    // The walk fills the fields of one kind only, so without this the rest of the union would keep
    // bytes from the caller's previous message. The kind is stored next because visit_kind
    // switches on it.
    std::memset(message, 0, sizeof(*message));
    message->kind = header.code;
    ByteReader in(bytes.subspan(HEADER_SIZE));
    FieldReader reader(in);
    visit_kind(*message, [&](auto& kind) { for_each_field(kind, reader); });
    if (reader.failed()) {
        // The walk may have stopped halfway; the caller gets an empty struct, not a half-filled
        // one.
        std::memset(message, 0, sizeof(*message));
        return result_of(reader.reason());
    }
    return DARTEM_NET_OK;
}

// Accepts any int and returns a string literal, which the caller must not free.
const char* dartem_net_result_text(int result) {
    switch (result) {
        case DARTEM_NET_OK:
            return "ok";
        case DARTEM_NET_TOO_SHORT:
        case DARTEM_NET_BAD_MAGIC:
        case DARTEM_NET_OTHER_VERSION:
        case DARTEM_NET_UNKNOWN_KIND:
        case DARTEM_NET_BAD_FIELD:
            // The same names as the C++ reasons; each is a literal, so its data ends with a 0.
            return to_text(static_cast<RejectReason>(result - 1)).data();
        case DARTEM_NET_BAD_ARGUMENT:
            return "bad_argument";
        case DARTEM_NET_BUFFER_TOO_SMALL:
            return "buffer_too_small";
        case DARTEM_NET_SYSTEM_ERROR:
            return "system_error";
        case DARTEM_NET_NO_MESSAGE:
            return "no_message";
    }
    return "unknown";
}

}  // extern "C"
