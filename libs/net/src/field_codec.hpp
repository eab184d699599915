// The field writer and reader that the C++ codec and the C interface share: one walker each,
// over the C++ kinds and over the C structs alike, so both encode and check every field the
// same way.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "byte_reader.hpp"
#include "c_fields.hpp"
#include "dartem/net/codec.hpp"
#include "dartem/net/fields.hpp"
#include "dartem/net/utf8.hpp"

namespace dartem::net {

template <class V>
concept Vec3Like = requires(V& v) {
    { v.x } -> std::convertible_to<float>;
    { v.y } -> std::convertible_to<float>;
    { v.z } -> std::convertible_to<float>;
};

// `Out` is a ByteWriter or a BufferWriter.
template <class Out>
void write_header(Out& out, std::uint8_t code) {
    for (const std::uint8_t byte : MAGIC)
        out.write_uint(byte);
    out.write_uint(PROTOCOL_VERSION);
    out.write_uint(code);
}

template <class Out>
class FieldWriter {
  public:
    explicit FieldWriter(Out& out) : out_(out) {}

    template <std::integral T>
    void operator()(T value) {
        out_.write_uint(static_cast<std::make_unsigned_t<T>>(value));
    }
    void operator()(bool value) { out_.write_uint(static_cast<std::uint8_t>(value ? 1 : 0)); }
    void operator()(float value) { out_.write_f32(value); }
    template <Vec3Like V>
    void operator()(const V& value) {
        out_.write_f32(value.x);
        out_.write_f32(value.y);
        out_.write_f32(value.z);
    }
    template <class V>
    void operator()(BoundedVec3<V> field) {
        (*this)(field.value);
    }
    void operator()(StringField<const std::string> field) {
        const std::size_t length = utf8_cut(field.value, field.limit);
        out_.write_uint(static_cast<std::uint8_t>(length));
        out_.write_bytes({reinterpret_cast<const std::uint8_t*>(field.value.data()), length});
    }
    // The caller has checked the count against the array (`CountCheck` in c_api.cpp).
    void operator()(ConstCStringField field) {
        out_.write_uint(field.length);
        out_.write_bytes({reinterpret_cast<const std::uint8_t*>(field.bytes), field.length});
    }
    template <class L>
    void operator()(ListField<L> field) {
        const std::size_t count = std::min(field.value.size(), field.limit);
        out_.write_uint(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            (*this)(field.value[i]);
    }
    template <class T>
    void operator()(ConstCListField<T> field) {
        out_.write_uint(field.count);
        for (std::size_t i = 0; i < field.count; ++i)
            write_element(field.items[i]);
    }
    template <HasFields T>
    void operator()(const T& record) {
        for_each_field(record, *this);
    }

  private:
    void write_element(std::uint32_t value) { (*this)(value); }
    template <class T>
    void write_element(const T& record) {
        for_each_field(record, *this);
    }

    Out& out_;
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
        constexpr std::uint32_t MAX_FINITE_BITS = 0x7F7FFFFF;
        constexpr std::uint32_t SIGN_BIT = 0x80000000;
        std::uint32_t bits = 0;
        // By bit pattern: this rejects both infinities and every NaN, whatever the FPU mode.
        if (failed() || !enough(in_.read_uint(bits)) ||
            !valid((bits & ~SIGN_BIT) <= MAX_FINITE_BITS)) {
            return;
        }
        value = std::bit_cast<float>(bits);
    }
    template <Vec3Like V>
    void operator()(V& value) {
        (*this)(value.x);
        (*this)(value.y);
        (*this)(value.z);
    }
    template <class V>
    void operator()(BoundedVec3<V> field) {
        (*this)(field.value);
        if (failed()) return;
        const V& v = field.value;
        valid(std::fabs(v.x) <= field.limit && std::fabs(v.y) <= field.limit &&
              std::fabs(v.z) <= field.limit);
    }
    void operator()(StringField<std::string> field) {
        std::span<const std::uint8_t> bytes;
        if (!read_string(field.limit, bytes)) return;
        field.value.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void operator()(CStringField field) {
        std::span<const std::uint8_t> bytes;
        if (!read_string(field.limit, bytes)) return;
        std::memcpy(field.bytes, bytes.data(), bytes.size());
        field.bytes[bytes.size()] = '\0';
        field.length = static_cast<std::uint8_t>(bytes.size());
    }
    template <class L>
    void operator()(ListField<L> field) {
        std::uint8_t count = 0;
        if (!read_count(field.limit, count)) return;
        field.value.resize(count);
        for (auto& element : field.value) {
            (*this)(element);
            if (failed()) return;
        }
    }
    template <class T>
    void operator()(CListField<T> field) {
        std::uint8_t count = 0;
        if (!read_count(field.limit, count)) return;
        field.count = count;
        for (std::size_t i = 0; i < count && !failed(); ++i)
            read_element(field.items[i]);
    }
    template <HasFields T>
    void operator()(T& record) {
        for_each_field(record, *this);
    }

  private:
    void read_element(std::uint32_t& value) { (*this)(value); }
    template <class T>
    void read_element(T& record) {
        for_each_field(record, *this);
    }

    // A string over its limit is refused, never cut: only the encoder cuts.
    bool read_string(std::size_t limit, std::span<const std::uint8_t>& bytes) {
        std::uint8_t length = 0;
        return !failed() && enough(in_.read_uint(length)) && valid(length <= limit) &&
               enough(in_.read_bytes(length, bytes)) && valid(is_valid_utf8(bytes));
    }
    bool read_count(std::size_t limit, std::uint8_t& count) {
        return !failed() && enough(in_.read_uint(count)) && valid(count <= limit);
    }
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

// The header's checks, shared by both decoders: the type code (1 to 15) of a datagram whose
// header is right and that is long enough for its kind's fixed fields, or why it is not.
struct HeaderCheck {
    std::uint8_t code = 0;
    std::optional<DecodeRejection> rejection;
};
HeaderCheck check_header(std::span<const std::uint8_t> datagram);

}  // namespace dartem::net
