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

// Walks the fields into a default message, stopping for good at the first failed check.
class FieldReader {
  public:
    explicit FieldReader(ByteReader& in) : in_(in) {}

    bool ok() const { return ok_; }

    template <std::integral T>
    void operator()(T& value) {
        std::make_unsigned_t<T> raw = 0;
        if (!ok_ || !require(in_.read_uint(raw))) return;
        value = static_cast<T>(raw);
    }
    void operator()(bool& value) {
        std::uint8_t raw = 0;
        if (!ok_ || !require(in_.read_uint(raw))) return;
        value = raw != 0;
    }
    void operator()(float& value) {
        std::uint32_t bits = 0;
        // By bit pattern: this rejects both infinities and every NaN, whatever the FPU mode.
        if (!ok_ || !require(in_.read_uint(bits) && (bits & ~SIGN_BIT) <= MAX_FINITE_BITS)) {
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
        if (!ok_) return;
        const Vec3& v = field.value;
        require(std::fabs(v.x) <= field.limit && std::fabs(v.y) <= field.limit &&
                std::fabs(v.z) <= field.limit);
    }
    void operator()(StringField<std::string> field) {
        std::uint8_t length = 0;
        std::span<const std::uint8_t> bytes;
        // A string over its limit is refused, never cut: only the encoder cuts.
        if (!ok_ || !require(in_.read_uint(length) && length <= field.limit &&
                             in_.read_bytes(length, bytes) && is_valid_utf8(bytes))) {
            return;
        }
        field.value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    template <class L>
    void operator()(ListField<L> field) {
        std::uint8_t count = 0;
        if (!ok_ || !require(in_.read_uint(count) && count <= field.limit)) return;
        field.value.resize(count);
        for (auto& element : field.value) {
            (*this)(element);
            if (!ok_) return;
        }
    }
    template <HasFields T>
    void operator()(T& record) {
        for_each_field(record, *this);
    }

  private:
    // Called only while every check so far has passed; after a failure no field is read.
    bool require(bool passed) {
        ok_ = passed;
        return passed;
    }

    ByteReader& in_;
    bool ok_ = true;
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

template <class T>
std::optional<Message> decode_as(std::span<const std::uint8_t> datagram) {
    // The size table is consulted before any field is read; it is built once from the same
    // field walk (a std::string cannot be made in a constant expression with every compiler).
    static const std::size_t minimum = minimum_size<T>();
    if (datagram.size() < minimum) return std::nullopt;
    ByteReader in(datagram.subspan(HEADER_SIZE));
    FieldReader reader(in);
    std::optional<Message> message(std::in_place, std::in_place_type<T>);
    for_each_field(std::get<T>(*message), reader);
    if (!reader.ok()) return std::nullopt;
    return message;
}

using Decoder = std::optional<Message> (*)(std::span<const std::uint8_t>);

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

std::optional<Message> decode_message(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < HEADER_SIZE) return std::nullopt;
    if (!std::equal(MAGIC.begin(), MAGIC.end(), datagram.begin())) return std::nullopt;
    if (datagram[4] != PROTOCOL_VERSION) return std::nullopt;
    const std::uint8_t code = datagram[5];
    if (code < 1 || code > DECODERS.size()) return std::nullopt;
    return DECODERS[code - 1](datagram);
}

}  // namespace dartem::net
