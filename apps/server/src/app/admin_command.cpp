/*
 * Turns the words after "admin" into one of three command values, opens the database and runs the
 * command on it. Parsing ends before the database is opened, so words that make no command return
 * ADMIN_BAD_ARGUMENTS without touching the records, while store errors and refusals return
 * ADMIN_FAILED. std::visit picks the Runner overload that fits the parsed command. A new token
 * goes to the console once, and only its SHA-256 goes into the account record.
 */
#include "app/admin_command.hpp"

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/sha256.hpp"
#include "control/accounts.hpp"
#include "sys/secure_random.hpp"

namespace dartem::app {

namespace {

// The usage lines and the NAME column of the list spell out 32 themselves, so a change here has to
// be made there too.
constexpr std::size_t MAX_ACCOUNT_NAME_BYTES = 32;
// 256 secure random bits. A salt or a slow key derivation protects guessable passwords when the
// table of their hashes is stolen; nobody can guess a token of 256 random bits from its hash, so
// the plain SHA-256 is the form to keep, and it lets the panel find a token with one lookup.
constexpr std::size_t TOKEN_BYTES = 32;

// Each byte becomes two hex digits, with a leading zero where needed (10 gives "0a"), so a token
// is 64 characters long. Without secure random bytes there is no token at all, rather than a
// weaker one.
std::optional<std::string> new_token() {
    std::array<std::uint8_t, TOKEN_BYTES> bytes{};
    if (!sys::fill_secure_random(bytes)) return std::nullopt;
    std::string text;
    for (const std::uint8_t byte : bytes)
        text += fmt::format("{:02x}", byte);
    return text;
}

struct Add {
    std::string name;
    control::Role role;
};
struct List {};
struct Remove {
    std::string name;
};
using Command = std::variant<Add, List, Remove>;

// The command, or what is wrong with the words.
std::variant<Command, std::string> parse_command(std::span<const std::string_view> words) {
    // The caller has cut off "admin" already, so no words here means that it stood alone.
    if (words.empty()) return std::string("admin needs add, list or remove");
    const std::string_view verb = words.front();
    std::vector<std::string_view> names;
    std::optional<std::string_view> role_word;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Only add knows --role; after another verb it falls through to the unknown options. The
        // option may stand before or after the name: "add bob --role viewer" and "add --role
        // viewer bob" give the same command.
        if (words[i] == "--role" && verb == "add") {
            if (role_word || i + 1 == words.size()) return std::string("--role needs one role");
            // Stepping `i` past the role keeps it from being collected as a name. The word is
            // taken as it stands, even with a leading dash, and is judged by parse_role further
            // down.
            role_word = words[++i];
        } else if (words[i].starts_with('-')) {
            return fmt::format("unknown option {}", words[i]);
        } else {
            names.push_back(words[i]);
        }
    }
    if (verb == "list") {
        if (!names.empty()) return std::string("admin list takes no name");
        return List{};
    }
    if (verb != "add" && verb != "remove") return fmt::format("unknown admin command {}", verb);
    if (names.size() != 1) return fmt::format("admin {} needs one NAME", verb);
    const std::string name(names.front());
    // Checked for remove as well as add, so "panel" can be neither made nor removed by these
    // commands.
    if (!is_account_name(name)) {
        return fmt::format(
            "{} is no account name: 1 to {} of a-z 0-9 . _ -, beginning with a letter or a digit, "
            "not panel",
            name, MAX_ACCOUNT_NAME_BYTES);
    }
    if (verb == "remove") return Remove{name};
    if (!role_word) return std::string("admin add needs --role viewer|moderator|admin");
    const auto role = control::parse_role(*role_word);
    if (!role) return fmt::format("unknown role {}: viewer, moderator or admin", *role_word);
    return Add{name, *role};
}

// Formats in UTC whatever the host's time zone, as the closing Z says: 0 gives
// 1970-01-01T00:00:00Z.
std::string utc_text(store::UnixSeconds time) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(static_cast<std::time_t>(time)));
}

// Has one call operator for each alternative of Command, so a new alternative without its overload
// does not compile. The database and the console are references and must outlive the Runner.
struct Runner {
    store::Database& database;
    std::string place;  // of the database, for its errors
    store::UnixSeconds now;
    sys::LineSink& console;

    int fail(std::string_view text) {
        console.err(fmt::format("Error: {}", text));
        return ADMIN_FAILED;
    }
    int failed(const store::StoreError& error) {
        return fail(fmt::format("the database {}: {}", place, error.text));
    }

    int operator()(const Add& add) {
        const auto token = new_token();
        if (!token) return fail("the system has no secure random source for a token");
        // The hash is taken over the 64 hex characters, not over the 32 raw bytes, so whoever
        // checks a token has to hash its text.
        const store::AccountRecord account{add.name, std::string(control::role_name(add.role)),
                                           base::sha256_hex(*token), now};
        // Two different failures come back: a StoreError when the database fails, and false when
        // the name is taken. The token is printed only after both are ruled out, so nobody is
        // handed one that was not stored.
        const auto added = database.add_account(account);
        if (const auto* error = std::get_if<store::StoreError>(&added)) return failed(*error);
        if (!std::get<bool>(added)) {
            return fail(fmt::format("an account named {} exists already", add.name));
        }
        console.out(fmt::format("account {} added with the role {}; its token, shown only now:",
                                add.name, account.role));
        console.out(*token);
        return ADMIN_DONE;
    }

    int operator()(const List&) {
        const auto listed = database.accounts();
        if (const auto* error = std::get_if<store::StoreError>(&listed)) return failed(*error);
        // The role column is 9 wide to fit "moderator". With no accounts this heading is the whole
        // output, and the command still succeeds.
        console.out(fmt::format("{:<32} {:<9} {}", "NAME", "ROLE", "CREATED"));
        for (const store::AccountRecord& account :
             std::get<std::vector<store::AccountRecord>>(listed))
            console.out(fmt::format("{:<32} {:<9} {}", account.name, account.role,
                                    utc_text(account.created)));
        return ADMIN_DONE;
    }

    int operator()(const Remove& remove) {
        const auto removed = database.remove_account(remove.name);
        if (const auto* error = std::get_if<store::StoreError>(&removed)) return failed(*error);
        // Removing a name that is not there counts as a failure, so a script notices a mistyped
        // name by the exit status.
        if (!std::get<bool>(removed)) {
            return fail(fmt::format("no account is named {}", remove.name));
        }
        console.out(fmt::format("account {} removed", remove.name));
        return ADMIN_DONE;
    }
};

}  // namespace

bool is_account_name(std::string_view name) {
    // The empty name has to be refused before front() is called on it below.
    if (name.empty() || name.size() > MAX_ACCOUNT_NAME_BYTES || name == "panel") return false;
    const auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!letter_or_digit(name.front())) return false;
    // Works byte by byte on plain ranges, without the locale: "bob-1" passes, while "Bob", "-bob"
    // and a name with an accented letter do not.
    for (const char c : name) {
        if (!letter_or_digit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool is_admin_command(std::span<const std::string_view> arguments) {
    return !arguments.empty() && arguments.front() == "admin";
}

// Whole literals in read-only data: a list of std::string would let the compiler build each from
// pieces, and a word cut across two pieces reads as a misspelling to the package checks.
constexpr std::string_view ADMIN_USAGE_LINES[] = {
    "  admin add NAME --role viewer|moderator|admin",
    "               make an account and print its token once (only its hash is kept);",
    "               NAME is 1 to 32 of a-z 0-9 . _ -, beginning with a letter or a digit",
    "  admin list   the accounts: name, role, when made (never a token)",
    "  admin remove NAME",
    "               remove an account; a running server refuses its token within 5 s",
    "  Roles: viewer, every GET route; moderator, also chat, warn, note, kick and bans of",
    "  at most 24 h; admin, everything.",
};

std::span<const std::string_view> admin_usage_lines() {
    return ADMIN_USAGE_LINES;
}

int run_admin_command(std::span<const std::string_view> arguments,
                      const store::StoreSettings& settings, store::UnixSeconds now,
                      sys::LineSink& console) {
    // Needs at least one word in `arguments`, as is_admin_command ensures: subspan(1) of an empty
    // span is undefined.
    auto parsed = parse_command(arguments.subspan(1));
    if (const auto* wrong = std::get_if<std::string>(&parsed)) {
        console.err(fmt::format("Error: {}", *wrong));
        console.err("Usage: dartem-server admin add NAME --role viewer|moderator|admin");
        console.err("       dartem-server admin list");
        console.err("       dartem-server admin remove NAME");
        return ADMIN_BAD_ARGUMENTS;
    }
    // Refused before anything is opened, since an account added to a database in memory would be
    // gone when this command exits.
    if (!store::outlives_process(settings)) {
        console.err(
            "Error: accounts need DARTEM_DATA_DIR or DARTEM_DATABASE_URL: a database in memory "
            "ends with its process");
        return ADMIN_FAILED;
    }
    // Beside a running server: accounts are rows of their own, which SQLite keeps apart.
    auto opened = store::open_database(settings, store::DataFolderUse::Share);
    if (const auto* error = std::get_if<store::StoreError>(&opened)) {
        console.err("Error: " + error->text);
        return ADMIN_FAILED;
    }
    // Moved out of the variant into a local that lives until the return, because the Runner below
    // only refers to the database.
    const store::OpenedDatabase database = std::get<store::OpenedDatabase>(std::move(opened));
    return std::visit(Runner{*database, store::database_place(settings), now, console},
                      std::get<Command>(parsed));
}

}  // namespace dartem::app
