// What a store operation gives back: its value, or the database's reason it failed. The
// `Database` interface spells the same type out, so its implementations return these as they are.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "store/database.hpp"

namespace dartem::store {

template <class T>
using Result = std::variant<T, StoreError>;

// Assign-or-return without a macro: moves the value into `target` and gives nothing, or gives the
// failure for the caller to return, so a chain of steps reads one step a line.
template <class T>
std::optional<StoreError> assign(T& target, Result<T>&& result) {
    if (auto* error = std::get_if<StoreError>(&result)) return std::move(*error);
    target = std::get<T>(std::move(result));
    return std::nullopt;
}

}  // namespace dartem::store
