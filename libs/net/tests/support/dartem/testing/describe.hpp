// Any message as readable text for test failures, walked from the wire library's one field
// order, so a new field shows without anyone listing it again.
#pragma once

#include <array>
#include <concepts>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "dartem/net/fields.hpp"
#include "dartem/net/message.hpp"

namespace dartem::testing {

namespace detail {

class FieldText {
  public:
    explicit FieldText(std::string& out) : out_(out) {}

    // Small numbers in decimal, hashes and opaque words in hexadecimal.
    template <std::integral T>
    void operator()(const T& value) {
        next();
        // Width and sign decide the base: 200 held in a uint32_t prints as 0xc8, in a uint16_t as
        // 200. Signed numbers stay decimal at every width.
        if constexpr (sizeof(T) >= 4 && std::is_unsigned_v<T>) {
            out_ += fmt::format("{:#x}", value);
        } else {
            out_ += fmt::format("{}", value);
        }
    }
    void operator()(const bool& value) {
        next();
        out_ += value ? "true" : "false";
    }
    void operator()(const float& value) {
        next();
        out_ += fmt::format("{}", value);
    }
    void operator()(const net::Vec3& value) {
        next();
        out_ += fmt::format("({}, {}, {})", value.x, value.y, value.z);
    }
    template <class V>
    void operator()(net::BoundedVec3<V> field) {
        (*this)(field.value);
    }
    template <class S>
    void operator()(net::StringField<S> field) {
        next();
        // The {:?} form quotes and escapes the text, so a comma, quote or control character inside
        // a string can't be mistaken for the layout around it.
        out_ += fmt::format("{:?}", field.value);
    }
    template <class L>
    void operator()(net::ListField<L> field) {
        next();
        out_ += "[";
        // A second writer on the same string starts with its own first_, so the first element gets
        // no comma and the outer list's separator state stays untouched.
        FieldText elements(out_);
        for (const auto& element : field.value)
            elements.element(element);
        out_ += "]";
    }

  private:
    template <class T>
    void element(const T& value) {
        // A record with fields of its own needs the separator before its brace, hence next() here.
        // The other branch must not call it, because the operator() it reaches does so itself.
        if constexpr (net::HasFields<T>) {
            next();
            out_ += "{";
            FieldText fields(out_);
            for_each_field(value, fields);
            out_ += "}";
        } else {
            (*this)(value);
        }
    }
    void next() {
        if (!first_) out_ += ", ";
        first_ = false;
    }

    // The caller's string, shared with the nested writers; it must outlive them all.
    std::string& out_;
    bool first_ = true;
};

// Looked up by the variant's index, so the names must keep the order of the alternatives in
// net::Message.
inline constexpr std::array<std::string_view, std::variant_size_v<net::Message>> KIND_NAMES = {
    "Join",       "Welcome",   "PlayerState", "WorldState", "Chat",
    "PlayerLeft", "Ping",      "Pong",        "Action",     "Impact",
    "PlayerInfo", "PlayerAux", "ObjectBatch", "ValueList",  "PairList"};

}  // namespace detail

// "PlayerState{7, 0xa1b2c3d4, (100, 200, 30), ...}": the kind and its fields in wire order.
inline std::string describe(const net::Message& message) {
    std::string out(detail::KIND_NAMES[message.index()]);
    out += "{";
    detail::FieldText fields(out);
    std::visit([&](const auto& kind) { for_each_field(kind, fields); }, message);
    out += "}";
    return out;
}

}  // namespace dartem::testing
