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
#include "dartem/net/utf8.hpp"

namespace dartem::net {

namespace {

constexpr std::uint32_t MAX_FINITE_BITS = 0x7F7FFFFF;
constexpr std::uint32_t SIGN_BIT = 0x80000000;

class FieldWriter {
  public:
    explicit FieldWriter(ByteWriter& out) : out_(out) {}

    template <std::integral T>
    void operator()(T value) {
        out_.write_uint(static_cast<std::make_unsigned_t<T>>(value));
    }
    void operator()(bool value) { out_.write_uint<std::uint8_t>(value ? 1 : 0); }
    void operator()(float value) { out_.write_f32(value); }
    void operator()(const Vec3& value) {
        out_.write_f32(value.x);
        out_.write_f32(value.y);
        out_.write_f32(value.z);
    }
    void operator()(BoundedVec3<const Vec3> field) { (*this)(field.value); }
    void operator()(StringField<const std::string> field) {
        const std::size_t length = utf8_cut(field.value, field.limit);
        out_.write_uint(static_cast<std::uint8_t>(length));
        out_.write_bytes({reinterpret_cast<const std::uint8_t*>(field.value.data()), length});
    }
    template <class L>
    void operator()(ListField<L> field) {
        const std::size_t count = std::min(field.value.size(), field.limit);
        out_.write_uint(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            (*this)(field.value[i]);
    }
    template <HasFields T>
    void operator()(const T& record) {
        for_each_field(record, *this);
    }

  private:
    ByteWriter& out_;
};

// Walks the fields into a default message, stopping for good at the first failed check, whose
// reason it keeps.
class FieldReader {
  public:
    explicit FieldReader(ByteReader& in) : in_(in) {}

    bool failed() const { return failed_; }
    // Meaningful once failed.
    RejectReason reason() const { return reason_; }

    template <std::integral T>
    void operator()(T& value) {
        std::make_unsigned_t<T> raw = 0;
        if (failed() || !enough(in_.read_uint(raw))) return;
        value = static_cast<T>(raw);
    }
    void operator()(bool& value) {
        std::uint8_t raw = 0;
        if (failed() || !enough(in_.read_uint(raw))) return;
        value = raw != 0;
    }
    void operator()(float& value) {
        std::uint32_t bits = 0;
        // By bit pattern: this rejects both infinities and every NaN, whatever the FPU mode.
        if (failed() || !enough(in_.read_uint(bits)) ||
            !valid((bits & ~SIGN_BIT) <= MAX_FINITE_BITS)) {
            return;
        }
        value = std::bit_cast<float>(bits);
    }
    void operator()(Vec3& value) {
        (*this)(value.x);
        (*this)(value.y);
        (*this)(value.z);
    }
    void operator()(BoundedVec3<Vec3> field) {
        (*this)(field.value);
        if (failed()) return;
        const Vec3& v = field.value;
        valid(std::fabs(v.x) <= field.limit && std::fabs(v.y) <= field.limit &&
              std::fabs(v.z) <= field.limit);
    }
    void operator()(StringField<std::string> field) {
        std::uint8_t length = 0;
        std::span<const std::uint8_t> bytes;
        // A string over its limit is refused, never cut: only the encoder cuts.
        if (failed() || !enough(in_.read_uint(length)) || !valid(length <= field.limit) ||
            !enough(in_.read_bytes(length, bytes)) || !valid(is_valid_utf8(bytes))) {
            return;
        }
        field.value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    template <class L>
    void operator()(ListField<L> field) {
        std::uint8_t count = 0;
        if (failed() || !enough(in_.read_uint(count)) || !valid(count <= field.limit)) return;
        field.value.resize(count);
        for (auto& element : field.value) {
            (*this)(element);
            if (failed()) return;
        }
    }
    template <HasFields T>
    void operator()(T& record) {
        for_each_field(record, *this);
    }

  private:
    // Each called only while every check so far has passed; after a failure no field is read.
    bool check(bool passed, RejectReason reason) {
        if (!passed) {
            failed_ = true;
            reason_ = reason;
        }
        return passed;
    }
    bool enough(bool read) { return check(read, RejectReason::TooShort); }
    bool valid(bool passed) { return check(passed, RejectReason::BadField); }

    ByteReader& in_;
    bool failed_ = false;
    RejectReason reason_ = RejectReason::TooShort;
};

// The smallest datagram of a kind: every string empty and every list without elements.
class MinimumSize {
  public:
    std::size_t size() const { return size_; }

    template <std::integral T>
    void operator()(T&) {
        size_ += sizeof(T);
    }
    void operator()(float&) { size_ += 4; }
    void operator()(Vec3&) { size_ += 12; }
    void operator()(BoundedVec3<Vec3>) { size_ += 12; }
    template <class S>
    void operator()(StringField<S>) {
        size_ += 1;
    }
    template <class L>
    void operator()(ListField<L>) {
        size_ += 1;
    }

  private:
    std::size_t size_ = HEADER_SIZE;
};

template <class T>
std::size_t minimum_size() {
    T message{};
    MinimumSize measure;
    for_each_field(message, measure);
    return measure.size();
}

DecodeRejection rejected(RejectReason reason) {
    return DecodeRejection{reason, 0};
}

template <class T>
DecodeResult decode_as(std::span<const std::uint8_t> datagram) {
    // The size table is consulted before any field is read; it is built once from the same
    // field walk (a std::string cannot be made in a constant expression with every compiler).
    static const std::size_t minimum = minimum_size<T>();
    if (datagram.size() < minimum) return rejected(RejectReason::TooShort);
    ByteReader in(datagram.subspan(HEADER_SIZE));
    FieldReader reader(in);
    DecodeResult result(std::in_place_type<Message>, std::in_place_type<T>);
    for_each_field(std::get<T>(std::get<Message>(result)), reader);
    if (reader.failed()) return rejected(reader.reason());
    return result;
}

using Decoder = DecodeResult (*)(std::span<const std::uint8_t>);

// Entry i decodes type code i + 1, the code of the variant's alternative i.
template <std::size_t... I>
constexpr std::array<Decoder, sizeof...(I)> make_decoders(std::index_sequence<I...>) {
    return {&decode_as<std::variant_alternative_t<I, Message>>...};
}

constexpr auto DECODERS = make_decoders(std::make_index_sequence<std::variant_size_v<Message>>());

}  // namespace

void encode_message(const Message& message, std::vector<std::uint8_t>& out) {
    out.clear();
    ByteWriter bytes(out);
    for (const std::uint8_t byte : MAGIC)
        bytes.write_uint(byte);
    bytes.write_uint(PROTOCOL_VERSION);
    bytes.write_uint(static_cast<std::uint8_t>(message_type(message)));
    FieldWriter writer(bytes);
    std::visit([&writer](const auto& kind) { for_each_field(kind, writer); }, message);
}

std::vector<std::uint8_t> encode_message(const Message& message) {
    std::vector<std::uint8_t> out;
    out.reserve(64);
    encode_message(message, out);
    return out;
}

DecodeResult decode_datagram(std::span<const std::uint8_t> datagram) {
    constexpr std::size_t VERSION_AT = MAGIC.size();
    constexpr std::size_t TYPE_AT = VERSION_AT + 1;
    static_assert(TYPE_AT + 1 == HEADER_SIZE);
    if (datagram.size() < MAGIC.size()) return rejected(RejectReason::TooShort);
    if (!std::equal(MAGIC.begin(), MAGIC.end(), datagram.begin())) {
        return rejected(RejectReason::BadMagic);
    }
    if (datagram.size() <= VERSION_AT) return rejected(RejectReason::TooShort);
    if (datagram[VERSION_AT] != PROTOCOL_VERSION) {
        return DecodeRejection{RejectReason::OtherVersion, datagram[VERSION_AT]};
    }
    if (datagram.size() <= TYPE_AT) return rejected(RejectReason::TooShort);
    const std::uint8_t code = datagram[TYPE_AT];
    if (code < 1 || code > DECODERS.size()) return rejected(RejectReason::UnknownKind);
    return DECODERS[code - 1](datagram);
}

std::optional<Message> decode_message(std::span<const std::uint8_t> datagram) {
    DecodeResult result = decode_datagram(datagram);
    if (auto* message = std::get_if<Message>(&result)) return std::move(*message);
    return std::nullopt;
}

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
    return "unknown";
}

}  // namespace dartem::net
