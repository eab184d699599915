// The panel's named accounts as the running server holds them: a table from the hash of each
// token to its name and role, published whole by the store thread and read by the panel's
// connection threads. It sits beside the control-state lock, not under it: a request only copies
// the pointer to the current table under a lock of its own, and looks its token up after that.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace dartem::control {

// Each role has the rights of the ones before it, and more.
enum class Role { Viewer, Moderator, Admin };

inline constexpr std::array<std::pair<Role, std::string_view>, 3> ROLE_NAMES = {{
    {Role::Viewer, "viewer"},
    {Role::Moderator, "moderator"},
    {Role::Admin, "admin"},
}};

constexpr std::string_view role_name(Role role) {
    for (const auto& [known, name] : ROLE_NAMES) {
        if (known == role) return name;
    }
    return {};
}

constexpr std::optional<Role> parse_role(std::string_view name) {
    for (const auto& [role, known] : ROLE_NAMES) {
        if (known == name) return role;
    }
    return std::nullopt;
}

struct Account {
    std::string name;
    Role role = Role::Viewer;
};

// Keyed by the SHA-256 of the token, in lowercase hexadecimal.
using AccountTable = std::unordered_map<std::string, Account>;

class PublishedAccounts {
  public:
    void publish(std::shared_ptr<const AccountTable> table) {
        const std::lock_guard<std::mutex> guard(mutex_);
        table_ = std::move(table);
    }

    // The account whose token hashes to `token_sha256`, if any.
    std::optional<Account> find(const std::string& token_sha256) const {
        std::shared_ptr<const AccountTable> table;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            table = table_;
        }
        if (!table) return std::nullopt;
        const auto found = table->find(token_sha256);
        if (found == table->end()) return std::nullopt;
        return found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const AccountTable> table_;
};

}  // namespace dartem::control
