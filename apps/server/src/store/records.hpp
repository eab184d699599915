// The operator's records as the store keeps them: plain values, times in whole seconds since the
// Unix epoch (UTC), addresses in the text form the ban list shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace dartem::store {

using UnixSeconds = std::int64_t;

struct BanRecord {
    std::string ip;
    std::string name;  // the banned player's, when the ban named one
    std::string reason;
    std::string by;  // who gave it
    UnixSeconds created = 0;
    std::optional<UnixSeconds> expires;  // absent: permanent
};

// A ban given or renewed; it replaces an earlier ban of the same address.
struct PutBan {
    BanRecord ban;
};

struct DropBan {
    std::string ip;
};

struct WarningRecord {
    std::string name;
    std::string ip;
    std::string reason;
    std::string by;
    UnixSeconds created = 0;
};

struct AddWarning {
    WarningRecord warning;
};

// One change for the store thread to write.
using Write = std::variant<PutBan, DropBan, AddWarning>;

}  // namespace dartem::store
