/*
 * Turns the environment and the command-line words into one Settings value through a table of
 * rows, where each row holds its variables, the texts that describe it, a reader and a printer of
 * the value in force. read_settings runs the readers in table order over the same Settings, and
 * some of them use fields that earlier rows have filled, so the order of the table is part of the
 * logic. A value that cannot be used becomes a line in settings.unusable, which stops the start,
 * or in settings.ignored, after which the next choice or the default holds. Readers return instead
 * of ending the pass, so one start reports the unusable values of different rows together.
 */
#include "app/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <variant>

#include "agones/sdk_schedule.hpp"
#include "base/parse.hpp"
#include "base/text.hpp"
#include "control/ban_quota.hpp"
#include "control/limits.hpp"
#include "dartem/net/utf8.hpp"
#include "game/ghost.hpp"
#include "game/players.hpp"
#include "game/restart.hpp"
#include "game/restart_warnings.hpp"
#include "metrics/endpoint.hpp"
#include "query/a2s.hpp"
#include "query/query_view.hpp"
#include "records/ip_network.hpp"
#include "store/database_url.hpp"
#include "sys/host_name.hpp"
#include "sys/small_file.hpp"
#include "sys/socket_address.hpp"
#include "sys/system_error.hpp"
#include "webpanel/access_control.hpp"

namespace dartem::app {

// A game port of 7000 gives 7001 unless a variable says otherwise. The result is a number only;
// web_bind_address joins it to a host.
std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env) {
    // 65535 stays 65535, because adding one and casting back to 16 bits would wrap to 0. The same
    // number can serve both, since the game listens on UDP and the panel on TCP.
    const std::uint16_t fallback =
        game_port == 65535 ? game_port : static_cast<std::uint16_t>(game_port + 1);
    // The search ends at the first variable that is set and not blank, whether or not it holds a
    // port. With "abc" in DARTEM_MP_WEB_PORT and 9000 in DARTEM_WEB_PORT the fallback is used, not
    // 9000.
    const auto text = sys::first_env_value(env, {"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"});
    if (!text) return fallback;
    return base::parse_port(*text).value_or(fallback);
}

// The port passed in serves a value that is a host alone; a value written as host:port brings its
// own. The caller must therefore have settled the web port before composing the address.
std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env) {
    return base::compose_bind_address(
        sys::first_env_value(env, {"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"}), port);
}

namespace {

// Either source can turn the mode on and neither can turn the other off: --mirror wins even when
// DARTEM_SERVER_MIRROR is "0".
bool read_mirror_mode(const SettingsSource& source) {
    if (std::find(source.arguments.begin(), source.arguments.end(), "--mirror") !=
        source.arguments.end()) {
        return true;
    }
    // The raw value is compared, so "true" or a "1" with a blank beside it is off. check_switch
    // uses the same exact comparison to decide whether to report the value.
    return source.env("DARTEM_SERVER_MIRROR") == "1";
}

// Only the first word that is not an option is looked at.
std::optional<std::uint16_t> port_argument(std::span<const std::string_view> arguments) {
    // An option may stand before the port: "--mirror 7000" gives 7000. With "abc 7000" the first
    // plain word is "abc", so there is no port and 7000 is not tried. A word such as "-5" counts
    // as an option and is skipped.
    const auto positional =
        std::find_if(arguments.begin(), arguments.end(),
                     [](std::string_view word) { return !word.starts_with('-'); });
    if (positional == arguments.end()) return std::nullopt;
    return base::parse_port(*positional);
}

// The order is variable, then argument, then default. A variable that does not parse falls through
// without a word here, as check_port has written the line about it. The from_command_line function
// of the game port's row repeats this order and must change with it.
std::uint16_t read_game_port(const SettingsSource& source) {
    if (const auto text =
            sys::first_env_value(source.env, {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"})) {
        // With DARTEM_MP_PORT set to "abc" and the argument 7000 the result is 7000.
        // DARTEM_SERVER_PORT is not looked at in that case, because the first variable was already
        // found set.
        if (const auto port = base::parse_port(*text)) return *port;
    }
    return port_argument(source.arguments).value_or(game::DEFAULT_GAME_PORT);
}

// The variable of the row that gives its value: the first one set and not blank.
std::optional<std::string_view> given_variable(const SettingRow& row, const sys::EnvReader& env) {
    // The names are asked one at a time, because asking for all of them at once would give the
    // value but not which variable it came from, and the ignored line has to name that one.
    for (const std::string_view name : row.variables) {
        if (sys::first_env_value(env, {name})) return name;
    }
    return std::nullopt;
}

// Nothing comes back for a variable that is unset or blank, so readers that return on it leave the
// field at its default.
std::optional<std::string> given_value(const SettingRow& row, const sys::EnvReader& env) {
    const auto name = given_variable(row, env);
    if (!name) return std::nullopt;
    return sys::first_env_value(env, {*name});
}

// Said in its "Error:" line, the start stopped.
void refuse(const SettingRow& row, Settings& settings, std::string_view value) {
    // The field is left untouched and the pass goes on, so the caller learns of the refusal from
    // settings.unusable alone. The line names the row's first variable, which is exact for the
    // rows that refuse, as they have one variable each.
    settings.unusable.push_back(fmt::format("{}: \"{}\" is not {}; expected {}",
                                            row.variables.front(), value, row.value_kind,
                                            row.expected));
}

// Passed over for the next choice, as the first settings always were.
void ignore(const SettingRow& row, Settings& settings, const sys::EnvReader& env) {
    // Names the variable that was really read, not the first of the row: with DARTEM_WEB_PORT
    // alone set to "abc", the line speaks of DARTEM_WEB_PORT.
    const auto variable = given_variable(row, env);
    if (!variable) return;
    // The optional is read without a check because given_variable has just found this very name
    // set and not blank.
    settings.ignored.push_back(fmt::format("{}: \"{}\" is not {}", *variable,
                                           *sys::first_env_value(env, {*variable}),
                                           row.value_kind));
}

// A whole decimal number within the row's bounds; nothing when unset or refused.
std::optional<std::uint64_t> read_whole(const SettingRow& row,
                                        const std::optional<std::string>& text,
                                        Settings& settings) {
    // The caller gets the same empty result for an unset value and for a refused one, and in both
    // cases keeps its default; what tells them apart is the line refuse adds.
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text->data() + text->size();
    // from_chars skips no blanks and takes no plus sign, and it takes no minus for an unsigned
    // type, so "+5" and "-5" fail at once. "1.5" stops at the point, which the test of stop
    // against end catches. A number too large for 64 bits comes back as an error instead of
    // wrapping.
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    // row.bounds is read without a check, so a row whose reader calls this must fill in its
    // bounds. Both ends are allowed values.
    if (error != std::errc() || stop != end || value < row.bounds->least ||
        value > row.bounds->most) {
        refuse(row, settings, *text);
        return std::nullopt;
    }
    return value;
}

// A port the server only ever binds or calls, within the row's bounds: 0 would pick one nobody
// knows.
std::optional<std::uint16_t> read_port(const SettingRow& row, const SettingsSource& source,
                                       Settings& settings) {
    const auto text = given_value(row, source.env);
    if (!text) return std::nullopt;
    const auto port = base::parse_port(*text);
    // parse_port alone lets 0 through; the row's lower bound is what turns it away. The upper
    // bound needs no test, as a 16-bit port cannot pass 65535.
    if (!port || *port < row.bounds->least) {
        refuse(row, settings, *text);
        return std::nullopt;
    }
    return port;
}

// "1" on, "0" or unset off, as the game reads it; anything else is off and passed over.
void check_switch(const SettingRow& row, const SettingsSource& source, Settings& settings) {
    // Two reads with two purposes: raw is the value as set, for the exact comparison, and text
    // only tells whether there is more than blanks. A blank value is off without a line, while
    // "yes" is off with one.
    const auto raw = source.env(row.variables.front());
    const auto text = sys::first_env_value(source.env, {row.variables.front()});
    if (text && raw != "1" && raw != "0") ignore(row, settings, source.env);
}

// Stores nothing and only writes the ignored line. The port itself is taken afterwards by
// read_game_port or web_port, which pass over the same bad value silently.
void check_port(const SettingRow& row, const SettingsSource& source, Settings& settings) {
    const auto text = given_value(row, source.env);
    if (text && !base::parse_port(*text)) ignore(row, settings, source.env);
}

// Tabs and line breaks count as control characters. Bytes from 0x80 up do not, so names and paths
// in UTF-8 pass.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 is negative and would compare as less than
        // 0x20, and every letter beyond ASCII would be taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A token file longer than this is not a token (the wrong file named, a log, a key pair).
constexpr std::size_t MAX_TOKEN_FILE_BYTES = 4096;

// The panel's token from DARTEM_WEB_TOKEN_FILE: the file's text without its one trailing newline,
// as `echo` and editors leave it. DARTEM_WEB_TOKEN, when set, wins and the file is not read, so a
// token an operator put into the conffile keeps working beside the packaged credential. What
// the file holds is never part of a line.
void read_token_file(const SettingRow&, const SettingsSource& source, Settings& settings) {
    // This row has to stand after DARTEM_WEB_TOKEN's, whose reader assigns panel.token whether or
    // not the variable is set. Before it, the test on the next line would find no token yet, and
    // the one read here would be overwritten.
    const auto path = sys::first_env_value(source.env, {"DARTEM_WEB_TOKEN_FILE"});
    if (!path || settings.panel.token) return;
    // Hides the function of the same name within this reader, because the lines here quote the
    // file's path with a reason of their own instead of the row's value and kind.
    const auto refuse = [&](std::string_view reason, std::string_view expected) {
        settings.unusable.push_back(
            fmt::format("DARTEM_WEB_TOKEN_FILE: \"{}\" {}; expected {}", *path, reason, expected));
    };
    // One byte more than the limit leaves room for the newline: a token of 4096 bytes and its
    // newline are 4097 bytes, and 4096 remain after the newline is dropped. Without a newline,
    // 4097 bytes are over the limit.
    auto read = sys::read_small_file(*path, MAX_TOKEN_FILE_BYTES + 1);
    if (const auto* error = std::get_if<sys::SystemError>(&read)) {
        refuse(fmt::format("cannot be read: {}", sys::system_error_text(error->error_number)),
               "a file the server may read, holding the panel's token");
        return;
    }
    std::string token = std::get<std::string>(std::move(read));
    // At most one newline is taken off. A second one stays in the text and is judged by the checks
    // that follow.
    if (token.ends_with('\n')) token.pop_back();
    if (token.size() > MAX_TOKEN_FILE_BYTES) {
        refuse(fmt::format("is longer than {} bytes", MAX_TOKEN_FILE_BYTES),
               "the panel's token alone");
    } else if (token.empty()) {
        // Reached by a file without a byte and by one that holds a single newline, since that was
        // dropped above.
        refuse("is empty", "the panel's token on its first line");
    } else if (base::trim_white_space(token).empty()) {
        refuse("holds only white space", "the panel's token");
    } else if (base::trim_white_space(token) != token) {
        // The panel trims what a request presents, so a token with blanks around it never matches.
        refuse("has white space around the token", "the token alone, with at most one newline");
    } else {
        // Set only once all checks have passed. A refused file leaves the token unset, which
        // elsewhere stands for no token or a generated one, so the start must not go on after a
        // refusal.
        settings.panel.token = std::move(token);
    }
}

// A list of addresses and networks that cannot be read whole stops the start. The allow-list
// narrows who reaches the panel: dropping an entry, or the whole list, would open the panel wider
// than it was meant to be. A trusted proxy quietly left out would make every client behind it one
// client, and one taken too widely would let anyone name their own address.
void read_network_list(const SettingRow& row, const SettingsSource& source, Settings& settings,
                       std::vector<records::IpNetwork>& into) {
    const std::string_view variable = row.variables.front();
    // Read raw, since the first check concerns the bytes exactly as they were set.
    const auto raw = source.env(variable);
    if (!raw) return;
    // Checked before the text is parsed or quoted, so that the later lines can repeat it as it
    // stands.
    if (!net::is_valid_utf8(*raw)) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
        // The value is quoted in a decoded form, because the raw bytes would carry the invalid
        // UTF-8 into the error line.
        settings.unusable.push_back(fmt::format("{}: \"{}\" is not UTF-8 text; expected {}",
                                                variable, base::decode_utf8_lossy(bytes),
                                                row.expected));
        return;
    }
    const std::string_view text = base::trim_white_space(*raw);
    // A blank value counts as unset and leaves the list empty, which for the allow-list means
    // everyone and for the proxies none.
    if (text.empty()) return;
    auto list = webpanel::parse_network_list(text);
    // The parser gives either the list or the text of an entry it could not read, and only that
    // entry is quoted, so in a long list the operator sees which one to mend.
    if (const auto* entry = std::get_if<std::string>(&list)) {
        refuse(row, settings, *entry);
    } else if (std::get<0>(list).empty()) {
        // A value with text but no address is refused instead of stored, because an empty
        // allow-list means that everyone may reach the panel.
        settings.unusable.push_back(
            fmt::format("{}: \"{}\" names no address; expected {}", variable, text, row.expected));
    } else {
        // The list is replaced in one step after the whole value was read, so no entry of a
        // refused value is ever in force.
        into = std::get<0>(std::move(list));
    }
}

// The comma-separated items of a list, white space around each dropped.
std::vector<std::string_view> list_items(std::string_view text) {
    // The items are views into the caller's text, which must outlive them. Empty items are kept:
    // "15,,1" gives "15", "" and "1", and the callers refuse the value because of the empty one. A
    // text without a comma gives one item.
    std::vector<std::string_view> items;
    for (;;) {
        const auto comma = text.find(',');
        // With no comma left, comma is npos and substr takes all the rest, so the last item needs
        // no separate step.
        items.push_back(base::trim_white_space(text.substr(0, comma)));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

// Takes digits alone and all of the text: "05" is 5, while "5m", "+5", an empty text and a number
// beyond 32 bits give nothing. Bounds are left to the callers, which each have their own range.
std::optional<std::uint32_t> whole_number(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "H:MM" or "HH:MM" on the host's clock.
std::optional<control::DailyTime> daily_time(std::string_view text) {
    const auto colon = text.find(':');
    // The colon must follow one or two characters and have exactly two after it. "4:00" has its
    // colon at 1 and 4 characters, so it fits; "04:5" has its colon at 2 but 4 characters instead
    // of 5, so it does not.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    // The length check above counts characters, not digits, so "-4:00" comes this far and is
    // turned away here.
    const auto hour = whole_number(text.substr(0, colon));
    const auto minute = whole_number(text.substr(colon + 1));
    // The ranges are checked on the 32-bit numbers, before the casts to 8 bits below could cut a
    // larger one down to a valid-looking time.
    if (!hour || !minute || !control::HOUR_RANGE.contains(*hour) ||
        !control::MINUTE_RANGE.contains(*minute)) {
        return std::nullopt;
    }
    return control::DailyTime{static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute)};
}

void read_restart_at(const SettingRow& row, const SettingsSource& source, Settings& settings) {
    const auto text = given_value(row, source.env);
    if (!text) return;
    std::vector<control::DailyTime> times;
    // One bad item refuses the whole value, with all of its text quoted. "04:00," is refused too,
    // as the comma leaves an empty item at its end. Times are kept in the order given, and
    // repeated ones stay.
    for (const std::string_view item : list_items(*text)) {
        const auto time = daily_time(item);
        if (!time) {
            refuse(row, settings, *text);
            return;
        }
        times.push_back(*time);
    }
    // Assigned after the last item was read, so a refused value leaves no part of its schedule
    // behind.
    settings.game.restart_at = std::move(times);
}

void read_restart_warnings(const SettingRow& row, const SettingsSource& source,
                           Settings& settings) {
    const auto text = given_value(row, source.env);
    if (!text) return;
    std::vector<std::uint32_t> minutes;
    for (const std::string_view item : list_items(*text)) {
        const auto value = whole_number(item);
        // An empty item fails in whole_number and a number outside the range fails here; either
        // way none of the minutes are taken and the defaults stay.
        if (!value || !control::RESTART_WARNING_MINUTES_RANGE.contains(*value)) {
            refuse(row, settings, *text);
            return;
        }
        minutes.push_back(*value);
    }
    // The list given replaces the default warnings as a whole and is not added to them: "10" means
    // one warning at 10 minutes, besides the one at the restart itself.
    settings.game.restart_warnings = std::move(minutes);
}

// Warning times as --help, --check-config and the README show them: "15,5,1".
std::string restart_warnings_text(const std::vector<std::uint32_t>& warnings) {
    // The text being empty is what marks the first entry, so the comma goes before each later one
    // and none is left at the end. The list is shown in its stored order.
    std::string text;
    for (const std::uint32_t minutes : warnings)
        text += fmt::format("{}{}", text.empty() ? "" : ",", minutes);
    return text;
}

std::string restart_at_text(const std::vector<control::DailyTime>& times) {
    std::string text;
    // Both parts are padded to two digits, so a restart given as "4:00" is shown as "04:00", in a
    // form daily_time reads back.
    for (const control::DailyTime& time : times)
        text += fmt::format("{}{:02}:{:02}", text.empty() ? "" : ",", time.hour, time.minute);
    return text.empty() ? std::string("none") : text;
}

// A composed bind address always ends in ":port"; what stands before the last colon is its host.
std::string_view host_part(std::string_view bind_address) {
    // Searching from the end keeps an IPv6 host whole: "[::1]:9000" gives "[::1]". Without any
    // colon the whole text is returned.
    return bind_address.substr(0, bind_address.rfind(':'));
}

// Nothing comes back when there is no colon or when what follows the last one is no port. A 0 is
// still returned, so callers that cannot use it must test for it.
std::optional<std::uint16_t> port_part(std::string_view bind_address) {
    const auto colon = bind_address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return base::parse_port(bind_address.substr(colon + 1));
}

// host:port with a port from 1 and a host the resolver can be asked for: a name or an IPv4
// address without a colon, or an IPv6 address between brackets.
bool is_readable_bind_address(std::string_view address) {
    const auto port = port_part(address);
    const std::string_view host = host_part(address);
    if (!port || *port == 0 || host.empty() || has_control_character(host)) return false;
    if (std::any_of(host.begin(), host.end(), [](char c) { return c == ' ' || c == '/'; }))
        return false;
    if (host.starts_with('[')) {
        // The test for the closing bracket comes first, so a lone "[" never reaches the
        // subtraction of 2, which would wrap below zero. For "[::1]" the text parsed is "::1".
        return host.ends_with(']') && sys::parse_ipv6(host.substr(1, host.size() - 2));
    }
    // An IPv6 address without brackets ends here: "::1:9000" splits into "::1" and 9000, and the
    // colons left in the host show that the split cannot be relied on.
    return host.find(':') == std::string_view::npos;
}

// The game's bind host with the query port; the name is the next row's.
query::QuerySettings query_settings(const game::GameSettings& game, std::uint16_t port) {
    query::QuerySettings settings;
    settings.bind_address = fmt::format("{}:{}", host_part(game.bind_address), port);
    settings.identity.name = std::string(query::DEFAULT_SERVER_NAME);
    settings.identity.version = DARTEM_VERSION;
    // The bind address comes before game_port because DARTEM_MP_BIND may carry a port of its own,
    // and that is the one players connect to.
    settings.identity.game_port = port_part(game.bind_address).value_or(game.game_port);
    settings.identity.mirror = game.mirror_mode;
    settings.identity.ghost_name = game::GHOST_NAME;
    return settings;
}

// Two servers of a fleet on one host differ by their game ports.
std::string fleet_server_name(const game::GameSettings& game) {
    return fmt::format("{}:{}", sys::host_name(),
                       port_part(game.bind_address).value_or(game.game_port));
}

// The longest name the query port reports whole; the rows a fleet shares carry the same.
constexpr std::size_t MAX_SERVER_NAME_BYTES = query::MAX_INFO_STRING;

std::string on_off(bool on) {
    return on ? "on" : "off";
}

std::string port_or_none(const std::optional<std::uint16_t>& port) {
    return port ? std::to_string(*port) : "none";
}

std::string keep_days_text(std::uint32_t days) {
    return days == 0 ? "0 (kept for ever)" : std::to_string(days);
}

// A whole number of days up to MAX_KEEP_DAYS, 0 for ever; unset keeps `days` as it is. Read as
// it stands, blanks and all: a value that would delete records is taken only as written.
void read_keep_days(const SettingRow& row, const SettingsSource& source, Settings& settings,
                    std::uint32_t& days) {
    // The raw variable is passed instead of given_value's result, so a value of blanks alone is
    // refused here, where most rows would take it as unset.
    if (const auto value = read_whole(row, source.env(row.variables.front()), settings))
        days = static_cast<std::uint32_t>(*value);
}

// Builds the rows that differ only in the records they cover. read and in_force are plain function
// pointers, so the lambdas passed in must capture nothing; each names its own field of the
// retention settings. The days come from a default Retention, which keeps the default shown equal
// to the one in force.
SettingRow keep_days_row(std::string_view variable, std::string_view list, std::uint32_t days,
                         void (*read)(const SettingRow&, const SettingsSource&, Settings&),
                         std::string (*in_force)(const SettingsSource&, const Settings&)) {
    return {
        .variables = {variable},
        .about = fmt::format("days {} are kept; older ones are deleted", list),
        .value_kind = "a number of days",
        .expected = fmt::format("a whole number from 0 (kept for ever) to {}", MAX_KEEP_DAYS),
        .default_value = std::to_string(days),
        .bounds = Bounds{0, MAX_KEEP_DAYS},
        .read = read,
        .in_force = in_force,
    };
}

// The order of the rows is the order of reading, and these must stay in sequence: game port, game
// bind, then the query port and the database URL, which use that address; game port, web port, web
// bind; mirror mode before the query port, which copies it; DARTEM_WEB_TOKEN before its file; the
// query port before the server name, which is written into its settings.
std::vector<SettingRow> make_setting_rows() {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    using Source = const SettingsSource&;
    // Marks the rows whose readers never add to settings.unusable: a bad value there falls back to
    // the next choice. The readers of the rows without this mark can stop the start, so the mark
    // and the reader must be changed together.
    constexpr auto ignored = WhenUnusable::Ignored;
    const std::string port_number = "a whole number from 0 to 65535";
    const std::string nonzero_port = "a whole number from 1 to 65535";
    const std::string switch_on = "1 for on";
    return {
        {.variables = {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"},
         .about = "game UDP port, else the PORT argument",
         .value_kind = "a port",
         .expected = port_number,
         .default_value = std::to_string(game::DEFAULT_GAME_PORT),
         .bounds = Bounds{0, 65535},
         .when_unusable = ignored,
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 // The check only reports; the next line then chooses the port by itself. With
                 // "abc" in the variable and no argument, one ignored line is written and the
                 // default port is used.
                 check_port(row, source, settings);
                 settings.game.game_port = read_game_port(source);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return std::to_string(settings.game.game_port);
             },
         .from_command_line =
             [](Source source) {
                 // True only when the argument decides: a variable that holds a port hides the
                 // argument, while one that does not parse leaves the choice to it, just as in
                 // read_game_port.
                 const auto text =
                     sys::first_env_value(source.env, {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"});
                 return (!text || !base::parse_port(*text)) &&
                        port_argument(source.arguments).has_value();
             }},
        {.variables = {"DARTEM_MP_BIND"},
         .about = "game host, or host:port",
         .value_kind = "a host",
         .expected = "a host, or host:port",
         .default_value = std::string(base::DEFAULT_BIND_HOST),
         .when_unusable = ignored,
         .read =
             [](const SettingRow&, Source source, Settings& settings) {
                 // game_port, set by the row before, completes a host given alone or the default
                 // host. A port written in the value wins, and game_port then keeps its own
                 // number, which is why later code takes the port from the bind address first.
                 settings.game.bind_address = base::compose_bind_address(
                     sys::first_env_value(source.env, {"DARTEM_MP_BIND"}), settings.game.game_port);
             },
         .in_force = [](Source, const Settings& settings) { return settings.game.bind_address; }},
        {.variables = {"DARTEM_SERVER_MIRROR"},
         .about = "mirror mode, as --mirror",
         .value_kind = "1 or 0",
         .expected = switch_on,
         .default_value = "off",
         .when_unusable = ignored,
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 check_switch(row, source, settings);
                 settings.game.mirror_mode = read_mirror_mode(source);
             },
         .in_force = [](Source,
                        const Settings& settings) { return on_off(settings.game.mirror_mode); },
         .from_command_line =
             [](Source source) {
                 return std::find(source.arguments.begin(), source.arguments.end(), "--mirror") !=
                        source.arguments.end();
             }},
        {.variables = {"DARTEM_ALLOW_SAME_IP"},
         .about = fmt::format("{} players per IP address, not {}; read again at every join",
                              game::RAISED_SAME_IP_LIMIT, game::SAME_IP_LIMIT),
         .value_kind = "1 or 0",
         .expected = switch_on,
         .default_value = "off",
         .when_unusable = ignored,
         // The game reads it itself at every join; here it is only checked.
         .read = check_switch,
         .in_force =
             [](Source source, const Settings&) {
                 // Looks at the environment, as no field of Settings holds this switch. Only an
                 // exact "1" shows as on, the same test check_switch applies.
                 return on_off(source.env("DARTEM_ALLOW_SAME_IP") == "1");
             }},
        {.variables = {"DARTEM_PRIVATE"},
         .about = "only the addresses on the panel's allowed players' list may join",
         .value_kind = "a switch",
         .expected = "1 (only the allowed players join) or 0",
         .default_value = "off",
         // Refused rather than passed over: a typing slip must not open a private server to
         // everyone.
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 const auto text = given_value(row, source.env);
                 // Unset and "0" both leave the server open. Any other text but "1", such as "yes"
                 // or "on", is refused below and stops the start.
                 if (!text || *text == "0") return;
                 if (*text == "1") {
                     settings.game.private_server = true;
                 } else {
                     refuse(row, settings, *text);
                 }
             },
         .in_force = [](Source,
                        const Settings& settings) { return on_off(settings.game.private_server); }},
        {.variables = {"DARTEM_MAX_AMPLIFICATION"},
         .about = "send a player at most N bytes per byte it sent in 5 s, beyond a join "
                  "allowance",
         .value_kind = "a factor",
         .expected = fmt::format("a whole number N from 1 to {}", MAX_AMPLIFICATION_FACTOR),
         .default_value = "unlimited",
         .bounds = Bounds{1, MAX_AMPLIFICATION_FACTOR},
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 // The bounds are checked on the 64-bit number before the cast. Unset leaves the
                 // factor empty, which stands for unlimited; a 0 does not mean that and is
                 // refused, since the least is 1.
                 if (const auto factor = read_whole(row, given_value(row, source.env), settings))
                     settings.game.max_amplification = static_cast<std::uint32_t>(*factor);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 const auto& factor = settings.game.max_amplification;
                 return factor ? std::to_string(*factor) : std::string("unlimited");
             }},
        {.variables = {"DARTEM_RATE_LIMITS"},
         .about = "each player sends at most N messages of a kind a second",
         .value_kind = "a rate limit",
         .expected = fmt::format(
             "kind=N, ... with N a whole number from 1 to {} and kind one of chat, player_state, "
             "world_state, impact, player_aux, object_batch, value_list, pair_list",
             game::MAX_RATE_LIMIT),
         .default_value = fmt::format("chat alone: {:g} lines at once, then {:g} per second "
                                      "per player",
                                      game::CHAT_LIMIT.burst, game::CHAT_LIMIT.per_second),
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 const auto text = given_value(row, source.env);
                 if (!text) return;
                 auto limits = game::parse_rate_limits(*text);
                 // A text in the result is the piece that could not be read, and it alone is
                 // quoted. No limit is taken from a value with a bad piece, the readable ones
                 // included.
                 if (const auto* piece = std::get_if<std::string>(&limits)) {
                     refuse(row, settings, *piece);
                 } else {
                     settings.game.rate_limits = std::get<game::RateLimits>(limits);
                 }
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return game::rate_limits_text(settings.game.rate_limits);
             }},
        {.variables = {"DARTEM_RECV_BUFFER_KIB"},
         .about = "game socket's receive buffer in KiB; the kernel caps it",
         .value_kind = "a size in KiB",
         .expected =
             fmt::format("a whole number from 0 (the system's) to {}", MAX_RECEIVE_BUFFER_KIB),
         .default_value = std::to_string(game::DEFAULT_RECEIVE_BUFFER_KIB),
         .bounds = Bounds{0, MAX_RECEIVE_BUFFER_KIB},
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 // 0 is an accepted value here and asks for the system's own buffer size, which
                 // differs from leaving the variable unset: that keeps the default size.
                 if (const auto kib = read_whole(row, given_value(row, source.env), settings))
                     settings.game.receive_buffer_kib = static_cast<std::size_t>(*kib);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return std::to_string(settings.game.receive_buffer_kib);
             }},
        {.variables = {"DARTEM_RESTART_AT"},
         .about = fmt::format("daily restarts, HH:MM on the host's clock (exit status {})",
                              game::RESTART_EXIT_STATUS),
         .value_kind = "a list of times of day",
         .expected = "HH:MM on the host's clock, several separated by commas (04:00,16:30)",
         .default_value = "none: no restart is scheduled",
         .read = read_restart_at,
         .in_force =
             [](Source, const Settings& settings) {
                 return restart_at_text(settings.game.restart_at);
             }},
        {.variables = {"DARTEM_RESTART_WARNINGS"},
         .about = "minutes before a restart the players are warned at, comma-separated, and "
                  "at its moment",
         .value_kind = "a list of minutes",
         .expected = fmt::format("whole numbers of minutes from {} to {}, separated by commas "
                                 "(15,5,1)",
                                 control::RESTART_WARNING_MINUTES_RANGE.low,
                                 control::RESTART_WARNING_MINUTES_RANGE.high),
         .default_value = restart_warnings_text(game::DEFAULT_RESTART_WARNINGS),
         .read = read_restart_warnings,
         .in_force =
             [](Source, const Settings& settings) {
                 return restart_warnings_text(settings.game.restart_warnings);
             }},
        {.variables = {"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"},
         .about = "web panel TCP port",
         .value_kind = "a port",
         .expected = port_number,
         .default_value = "game port + 1",
         .bounds = Bounds{0, 65535},
         .when_unusable = ignored,
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 check_port(row, source, settings);
                 // The default is the game port plus one, so game_port must hold its final value
                 // by now.
                 settings.web_port = web_port(settings.game.game_port, source.env);
             },
         .in_force = [](Source,
                        const Settings& settings) { return std::to_string(settings.web_port); }},
        {.variables = {"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"},
         .about = "web panel host, or host:port",
         .value_kind = "a host",
         .expected = "a host, or host:port",
         .default_value = std::string(base::DEFAULT_BIND_HOST),
         .when_unusable = ignored,
         .read =
             [](const SettingRow&, Source source, Settings& settings) {
                 // Composed after the web port's row, whose number completes a host without a
                 // port. The token's row later looks at this address to tell a loopback bind from
                 // others.
                 settings.panel.bind_address = web_bind_address(settings.web_port, source.env);
             },
         .in_force = [](Source, const Settings& settings) { return settings.panel.bind_address; }},
        {.variables = {"DARTEM_WEB_TOKEN"},
         .about = "bearer token of the panel's API",
         .value_kind = "a token",
         .expected = "any text",
         .default_value = "none on a loopback bind, generated otherwise",
         .when_unusable = ignored,
         .read =
             [](const SettingRow&, Source source, Settings& settings) {
                 // Assigned even when the variable is unset, which clears the field. The token
                 // file's row relies on this field to know whether it may read the file.
                 settings.panel.token = sys::first_env_value(source.env, {"DARTEM_WEB_TOKEN"});
             },
         .in_force =
             [](Source, const Settings& settings) {
                 // The token itself is never shown. One read from the file lands in the same field
                 // and so is reported here as set too.
                 if (settings.panel.token) return std::string("set (not shown)");
                 return std::string(webpanel::is_loopback_bind(settings.panel.bind_address)
                                        ? "none (a loopback bind)"
                                        : "generated at start");
             }},
        {.variables = {"DARTEM_WEB_TOKEN_FILE"},
         .about = "file holding the panel's token, read at start, one trailing newline dropped; "
                  "DARTEM_WEB_TOKEN wins over it",
         .value_kind = "a token file",
         .expected = "a file the server may read, holding the panel's token",
         .default_value = "none",
         .read = read_token_file,
         .in_force =
             [](Source source, const Settings&) {
                 // Shows the file's path and not what it holds, also when DARTEM_WEB_TOKEN won and
                 // the file was not read.
                 return sys::first_env_value(source.env, {"DARTEM_WEB_TOKEN_FILE"})
                     .value_or("none");
             }},
        {.variables = {"DARTEM_WEB_ALLOW_IP"},
         .about = "client addresses and networks allowed on the panel, comma-separated; "
                  "loopback always is",
         .value_kind = "an IP address or network",
         .expected = "addresses or networks separated by commas, such as 203.0.113.7, "
                     "203.0.113.0/24, 2001:db8::/48 (a network's host bits zero)",
         .default_value = "everyone",
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 read_network_list(row, source, settings, settings.panel.allow_list);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 // An empty list means no restriction here, which is why read_network_list never
                 // stores an empty one for a value that was given.
                 return settings.panel.allow_list.empty()
                            ? std::string("everyone")
                            : webpanel::network_list_text(settings.panel.allow_list);
             }},
        {.variables = {"DARTEM_WEB_TRUSTED_PROXIES"},
         .about = "reverse proxies whose X-Forwarded-For or Forwarded names the client, "
                  "comma-separated addresses or networks",
         .value_kind = "an IP address or network",
         .expected = "comma-separated addresses or networks with their host bits zero, such as "
                     "127.0.0.1 or 10.0.0.0/8",
         .default_value = "none",
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 read_network_list(row, source, settings, settings.panel.trusted_proxies);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 // The same kind of list as above, but empty has the opposite sense: no proxy is
                 // believed, so no address from a forwarding header is taken.
                 return settings.panel.trusted_proxies.empty()
                            ? std::string("none")
                            : webpanel::network_list_text(settings.panel.trusted_proxies);
             }},
        {.variables = {"DARTEM_MODERATOR_BANS_PER_HOUR"},
         .about = "bans one moderator account may give in an hour (admins: any)",
         .value_kind = "a number of bans",
         .expected = fmt::format("a whole number from 1 to {}", control::MAX_BANS),
         .default_value = std::to_string(control::DEFAULT_MODERATOR_BANS_PER_HOUR),
         .bounds = Bounds{1, control::MAX_BANS},
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 if (const auto bans = read_whole(row, given_value(row, source.env), settings))
                     settings.panel.moderator_bans_per_hour = static_cast<std::uint32_t>(*bans);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return std::to_string(settings.panel.moderator_bans_per_hour);
             }},
        {.variables = {"DARTEM_QUERY_PORT"},
         .about = "UDP port answering server queries (A2S) on the game host",
         .value_kind = "a port",
         .expected = nonzero_port,
         .default_value = "none: no query port",
         .bounds = Bounds{1, 65535},
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 // Builds the whole query settings from the game's at this moment, with the
                 // default name in them. Left unset, settings.query stays empty and main starts no
                 // query responder.
                 if (const auto port = read_port(row, source, settings))
                     settings.query = query_settings(settings.game, *port);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return settings.query ? settings.query->bind_address : std::string("none");
             }},
        {.variables = {"DARTEM_SERVER_NAME"},
         .about = "name the query port reports, and the rows written to a shared database carry "
                  "(there unset: HOST:GAME_PORT)",
         .value_kind = "a server name",
         .expected = fmt::format("at most {} bytes of text without control characters",
                                 MAX_SERVER_NAME_BYTES),
         .default_value = std::string(query::DEFAULT_SERVER_NAME),
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 const auto name = given_value(row, source.env);
                 if (!name) return;
                 // The limit counts bytes, not letters, so a name in a script of two-byte letters
                 // fits half as many. The check is made even without a query port, since a shared
                 // database may carry the name.
                 if (name->size() > MAX_SERVER_NAME_BYTES || has_control_character(*name)) {
                     refuse(row, settings, *name);
                 } else if (settings.query) {
                     // The name is stored only where the query port will report it. The database
                     // row reads the variable again for its own copy.
                     settings.query->identity.name = *name;
                 }
             },
         .in_force =
             [](Source source, const Settings& settings) {
                 // With a shared database the name shown is the one its rows carry, which may be
                 // HOST:GAME_PORT. Without one it is the query port's name or that port's default.
                 if (settings.store.database_url) return settings.store.server_name;
                 return sys::first_env_value(source.env, {"DARTEM_SERVER_NAME"})
                     .value_or(std::string(query::DEFAULT_SERVER_NAME));
             }},
        {.variables = {"AGONES_SDK_HTTP_PORT"},
         .about = fmt::format("Agones SDK server's REST port on localhost: ready, health every "
                              "{} s, shutdown on SIGTERM",
                              duration_cast<seconds>(agones::HEALTH_INTERVAL).count()),
         .value_kind = "a port",
         .expected = nonzero_port,
         .default_value =
             "none: no Agones calls; SIGTERM and SIGINT still stop the server in order",
         .bounds = Bounds{1, 65535},
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 // The port's presence is the switch for Agones as a whole: main prepares and
                 // starts it only when settings.agones is set.
                 if (const auto port = read_port(row, source, settings))
                     settings.agones = agones::AgonesSettings{*port};
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return port_or_none(
                     settings.agones ? std::optional<std::uint16_t>(settings.agones->sdk_http_port)
                                     : std::nullopt);
             }},
        {.variables = {"DARTEM_METRICS_BIND"},
         .about = fmt::format("metrics listener host:port, GET /metrics and /healthz; a host "
                              "alone gets port {}",
                              metrics::DEFAULT_METRICS_PORT),
         .value_kind = "a bind address",
         .expected = "a host name, an IPv4 address or an IPv6 one in brackets, with :PORT from 1 "
                     "to 65535 or alone",
         .default_value = "none: no listener, no thread",
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 const auto value = given_value(row, source.env);
                 if (!value) return;
                 // Composed before it is checked, so a host alone has its default port by the time
                 // the check asks for one.
                 std::string address =
                     base::compose_bind_address(value, metrics::DEFAULT_METRICS_PORT);
                 if (!is_readable_bind_address(address)) {
                     // Quotes the value as the operator wrote it, without the port that may have
                     // been added.
                     refuse(row, settings, *value);
                 } else {
                     settings.metrics_bind = std::move(address);
                 }
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return settings.metrics_bind.value_or("none");
             }},
        {.variables = {"DARTEM_DATA_DIR"},
         .about = "folder of the records (bans, history, audit): a SQLite file in WAL mode",
         .value_kind = "a folder",
         .expected = "a folder's path without control characters",
         .default_value = "none: the records live in memory for the life of the process",
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 auto folder = given_value(row, source.env);
                 // Refused before it is stored, so data_dir stays empty. Otherwise an unset
                 // variable is moved in as it is, which leaves the records in memory.
                 if (folder && has_control_character(*folder)) {
                     refuse(row, settings, *folder);
                     return;
                 }
                 settings.store.data_dir = std::move(folder);
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return settings.store.data_dir.value_or("none (memory)");
             }},
        {.variables = {"DARTEM_DATABASE_URL"},
         .about = "postgresql:// URL of the records shared by a fleet of servers; not with "
                  "DARTEM_DATA_DIR",
         .value_kind = "a PostgreSQL URL",
         .expected = "postgresql://USER@HOST/DATABASE, or postgres://",
         .default_value = "none: no PostgreSQL, its client library never loaded",
         .read =
             [](const SettingRow& row, Source source, Settings& settings) {
                 auto url = given_value(row, source.env);
                 if (!url) return;
                 // Not echoed: a value that is no URL may be a key=value text holding a password,
                 // and one libpq would misread cannot be cut reliably. The lines are those
                 // opening the records has always said.
                 if (!store::is_postgresql_url(*url)) {
                     settings.unusable.push_back(
                         "cannot open the database DARTEM_DATABASE_URL: not a postgresql:// or "
                         "postgres:// URL");
                     return;
                 }
                 // Asked only once the value is known to be a PostgreSQL URL. The text it gives
                 // back is the reason, added to the line in place of the URL.
                 if (const auto misread = store::misread_user_part(*url)) {
                     settings.unusable.push_back("cannot open the database DARTEM_DATABASE_URL: " +
                                                 *misread);
                     return;
                 }
                 settings.store.database_url = std::move(url);
                 // Set together with the URL, since only rows in a shared database need to say
                 // which server wrote them. Without a name, host and game port tell the servers
                 // apart, such as "alpha:7000" and "alpha:7001".
                 settings.store.server_name =
                     sys::first_env_value(source.env, {"DARTEM_SERVER_NAME"})
                         .value_or(fleet_server_name(settings.game));
             },
         .in_force =
             [](Source, const Settings& settings) {
                 return settings.store.database_url ? store::database_place(settings.store)
                                                    : std::string("none");
             }},
        keep_days_row(
            "DARTEM_EVENTS_KEEP_DAYS", "the events other than chat", store::Retention{}.events_days,
            [](const SettingRow& row, Source source, Settings& settings) {
                // read_keep_days writes through the reference it is given, so this line is what
                // ties the row to its field. The two rows below differ in the same way.
                read_keep_days(row, source, settings, settings.store.retention.events_days);
            },
            [](Source, const Settings& settings) {
                return keep_days_text(settings.store.retention.events_days);
            }),
        keep_days_row(
            "DARTEM_CHAT_KEEP_DAYS", "the chat lines", store::Retention{}.chat_days,
            [](const SettingRow& row, Source source, Settings& settings) {
                read_keep_days(row, source, settings, settings.store.retention.chat_days);
            },
            [](Source, const Settings& settings) {
                return keep_days_text(settings.store.retention.chat_days);
            }),
        keep_days_row(
            "DARTEM_AUDIT_KEEP_DAYS", "the audit entries", store::Retention{}.audit_days,
            [](const SettingRow& row, Source source, Settings& settings) {
                read_keep_days(row, source, settings, settings.store.retention.audit_days);
            },
            [](Source, const Settings& settings) {
                return keep_days_text(settings.store.retention.audit_days);
            }),
    };
}

}  // namespace

const std::vector<SettingRow>& setting_rows() {
    // Built once, at the first call, and shared by every later one, so references to the rows stay
    // valid while the process runs.
    static const std::vector<SettingRow> rows = make_setting_rows();
    return rows;
}

// A refused row leaves its field at the default, so the result must not be used for a start before
// settings.unusable was found empty: DARTEM_PRIVATE set to "yes" leaves private_server off and is
// told apart from a wanted "off" only by its line.
Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    const SettingsSource source{arguments, env};
    Settings settings;
    for (const SettingRow& row : setting_rows())
        row.read(row, source, settings);
    return settings;
}

}  // namespace dartem::app
