/*
 * Turns a Message into datagram bytes, and bytes back into a Message or the reason they were
 * refused. Writing, reading and measuring the smallest valid size all walk a kind through
 * for_each_field, so one field list sets the layout for all three. Decoding starts with
 * check_header, which the C codec shares; the type code it returns then picks a decoder from a
 * table. That table is built from the Message variant, so the order of the variant's alternatives
 * decides which code means which kind.
 */
#include "dartem/net/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <string>
#include <utility>

#include "byte_reader.hpp"
#include "byte_writer.hpp"
#include "dartem/net/fields.hpp"
#include "field_codec.hpp"

namespace dartem::net {

namespace {

// The smallest datagram of a kind: every string empty and every list without elements.
class MinimumSize {
  public:
    std::size_t size() const { return size_; }

    template <std::integral T>
    void operator()(T&) {
        size_ += sizeof(T);
    }
    // A float is not integral, so the template above does not take it.
    void operator()(float&) { size_ += 4; }
    void operator()(Vec3&) { size_ += 12; }
    // Taken by value, like the string and list fields below: these wrappers are temporaries made
    // during the walk and could not bind to a non-const reference.
    void operator()(BoundedVec3<Vec3>) { size_ += 12; }
    template <class S>
    void operator()(StringField<S>) {
        // The one byte is the length, which is sent even for an empty string. A kind with two
        // strings therefore counts two bytes for them.
        size_ += 1;
    }
    template <class L>
    void operator()(ListField<L>) {
        size_ += 1;
    }

  private:
    std::size_t size_ = HEADER_SIZE;
};

// The message exists only to give the walk something to visit; its values do not matter.
template <class T>
std::size_t minimum_size() {
    T message{};
    MinimumSize measure;
    for_each_field(message, measure);
    return measure.size();
}

// The version stays 0 because only OtherVersion reports one.
HeaderCheck rejected(RejectReason reason) {
    return {0, DecodeRejection{reason, 0}};
}

// Entry i is the smallest datagram of type code i + 1.
template <std::size_t... I>
std::array<std::size_t, sizeof...(I)> make_minimum_sizes(std::index_sequence<I...>) {
    return {minimum_size<std::variant_alternative_t<I, Message>>()...};
}

// Needs a datagram that check_header has accepted, since subspan requires at least HEADER_SIZE
// bytes.
template <class T>
DecodeResult decode_as(std::span<const std::uint8_t> datagram) {
    ByteReader in(datagram.subspan(HEADER_SIZE));
    FieldReader reader(in);
    // The message is built inside the result and filled there, so the finished message need not be
    // copied into it.
    DecodeResult result(std::in_place_type<Message>, std::in_place_type<T>);
    for_each_field(std::get<T>(std::get<Message>(result)), reader);
    // Drops whatever was read before the failure, so a caller never sees a partly filled message.
    if (reader.failed()) return DecodeRejection{reader.reason(), 0};
    return result;
}

using Decoder = DecodeResult (*)(std::span<const std::uint8_t>);

// Entry i decodes type code i + 1, the code of the variant's alternative i.
template <std::size_t... I>
constexpr std::array<Decoder, sizeof...(I)> make_decoders(std::index_sequence<I...>) {
    return {&decode_as<std::variant_alternative_t<I, Message>>...};
}

// Its size is also the highest type code check_header accepts, so a new alternative in the variant
// extends both at once.
constexpr auto DECODERS = make_decoders(std::make_index_sequence<std::variant_size_v<Message>>());

}  // namespace

// Replaces the contents of `out` but keeps its capacity, so a caller that reuses one vector soon
// stops allocating.
void encode_message(const Message& message, std::vector<std::uint8_t>& out) {
    out.clear();
    ByteWriter bytes(out);
    write_header(bytes, static_cast<std::uint8_t>(message_type(message)));
    FieldWriter writer(bytes);
    std::visit([&writer](const auto& kind) { for_each_field(kind, writer); }, message);
}

std::vector<std::uint8_t> encode_message(const Message& message) {
    std::vector<std::uint8_t> out;
    // A first guess that spares small messages repeated growth. Longer ones still grow the vector.
    out.reserve(64);
    encode_message(message, out);
    return out;
}

// Checks go from the outside in, each length check coming before the byte it protects. A datagram
// that ends right after a correct magic is TooShort, and so is one shorter than the magic,
// whatever its bytes are.
HeaderCheck check_header(std::span<const std::uint8_t> datagram) {
    constexpr std::size_t VERSION_AT = MAGIC.size();
    constexpr std::size_t TYPE_AT = VERSION_AT + 1;
    static_assert(TYPE_AT + 1 == HEADER_SIZE);
    if (datagram.size() < MAGIC.size()) return rejected(RejectReason::TooShort);
    if (!std::equal(MAGIC.begin(), MAGIC.end(), datagram.begin())) {
        return rejected(RejectReason::BadMagic);
    }
    if (datagram.size() <= VERSION_AT) return rejected(RejectReason::TooShort);
    // Compared before the type and the size, because those rules hold only for our own version. A
    // short datagram from another version is thus reported as OtherVersion, with its number.
    if (datagram[VERSION_AT] != PROTOCOL_VERSION) {
        return {0, DecodeRejection{RejectReason::OtherVersion, datagram[VERSION_AT]}};
    }
    if (datagram.size() <= TYPE_AT) return rejected(RejectReason::TooShort);
    const std::uint8_t code = datagram[TYPE_AT];
    // Code 0 has to be refused too, as the tables are indexed with code - 1.
    if (code < 1 || code > DECODERS.size()) return rejected(RejectReason::UnknownKind);
    // The size table is consulted before any field is read; it is built once from the same
    // field walk (a std::string cannot be made in a constant expression with every compiler).
    static const auto minimum_sizes =
        make_minimum_sizes(std::make_index_sequence<std::variant_size_v<Message>>());
    // This is only a lower bound. Strings and lists that claim more bytes than are present are
    // left to the field reader.
    if (datagram.size() < minimum_sizes[code - 1]) return rejected(RejectReason::TooShort);
    return {code, std::nullopt};
}

DecodeResult decode_datagram(std::span<const std::uint8_t> datagram) {
    const HeaderCheck header = check_header(datagram);
    if (header.rejection) return *header.rejection;
    return DECODERS[header.code - 1](datagram);
}

// For callers that do not need the reason for a refusal.
std::optional<Message> decode_message(std::span<const std::uint8_t> datagram) {
    DecodeResult result = decode_datagram(datagram);
    if (auto* message = std::get_if<Message>(&result)) return std::move(*message);
    return std::nullopt;
}

// The names must stay string literals: the C interface hands out their data as 0-terminated
// strings.
std::string_view to_text(RejectReason reason) {
    switch (reason) {
        case RejectReason::TooShort:
            return "too_short";
        case RejectReason::BadMagic:
            return "bad_magic";
        case RejectReason::OtherVersion:
            return "other_version";
        case RejectReason::UnknownKind:
            return "unknown_kind";
        case RejectReason::BadField:
            return "bad_field";
    }
    // Reached by a value cast from a number that matches none of the cases.
    return "unknown";
}

}  // namespace dartem::net
