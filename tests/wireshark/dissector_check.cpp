// Compares what tshark showed with the Lua dissector against what the encoder put in.
//
//   dartem_dissector_check EXPECTED.json TSHARK.json INFO.txt
//
// EXPECTED.json comes from dartem-wire-samples; TSHARK.json is `tshark -T json` of its capture,
// INFO.txt `tshark -T fields -e _ws.col.Info` of it. The JSON is read as a stream of events
// because tshark writes a repeated field as a repeated key of one object, which a map would
// fold into one; the order and the count of the fields matter here.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// One scalar from the JSON. The list holding these keeps document order and repeated paths, so two
// items with the same path stay two entries.
struct Leaf {
    std::string path;  // keys below the dartem layer, joined by '/'
    std::string value;
};

struct Frame {
    bool dartem = false;
    std::vector<Leaf> leaves;
    std::vector<std::string> outside_alerts;  // "_ws.*" items beside the protocol layers
};

// Collects, for each packet of the top-level array, the leaves of its "dartem" layer.
class FrameCollector : public json::json_sax_t {
  public:
    std::vector<Frame> frames;

    // Scalars of every JSON type go through leaf as text, so check_frame compares strings and
    // decides by kind how to read them. Returning true tells the parser to go on.
    bool null() override { return leaf("null"); }
    bool boolean(bool value) override { return leaf(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return leaf(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return leaf(std::to_string(value)); }
    // The source text is kept instead of the parsed double, since formatting the number again
    // could change its digits.
    bool number_float(number_float_t, const string_t& text) override { return leaf(text); }
    bool string(string_t& value) override { return leaf(value); }
    bool binary(binary_t&) override { return leaf("binary"); }
    bool start_object(std::size_t) override {
        // The new frame must exist before leaf or the dartem test below calls frames.back(). Depth
        // 1 inside an array means an element of the top-level list, which is one packet; deeper
        // objects add no frame.
        if (containers_.size() == 1 && containers_.back() == '[') frames.emplace_back();
        // current_key looks at the enclosing container, so it has to run before this object is
        // pushed on containers_. Both stacks grow and shrink together.
        keys_.push_back(current_key());
        containers_.push_back('{');
        // Five keys means this object sits directly under layers: for {"", "", "_source",
        // "layers", "dartem"} the flag is set, while an object of that name further down does not
        // count.
        if (in_layers(1) && keys_.size() == 5 && keys_.back() == "dartem") {
            frames.back().dartem = true;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        containers_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        keys_.push_back(current_key());
        containers_.push_back('[');
        return true;
    }
    bool end_array() override {
        keys_.pop_back();
        containers_.pop_back();
        return true;
    }
    bool key(string_t& value) override {
        // The parser reports a key before its value, so this holds the name until the scalar,
        // object or array that follows picks it up.
        pending_ = value;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        std::cerr << "tshark JSON unreadable at byte " << position << ": " << error.what() << '\n';
        return false;
    }

  private:
    // keys_ is {"" (the array of packets), "" (a packet), "_source", "layers", <layer>, ...}.
    bool in_layers(std::size_t below) const {
        // below is how many open containers are required under layers: 0 accepts layers itself, 1
        // requires a layer to be open, which also makes keys_[4] valid to read.
        return keys_.size() >= 4 + below && keys_[2] == "_source" && keys_[3] == "layers";
    }

    bool leaf(const std::string& value) {
        if (frames.empty()) return true;
        const std::string key = current_key();
        // Exactly four keys places the scalar directly among the layers, next to the protocols
        // rather than inside one. check_frame turns what is stored here into failures, so the
        // excepted key is passed over silently.
        if (keys_.size() == 4 && in_layers(0) && key.rfind("_ws.", 0) == 0 &&
            key != "_ws.lua.fake") {
            frames.back().outside_alerts.push_back(key + ": " + value);
        }
        if (in_layers(1) && keys_[4] == "dartem") {
            std::string path;
            // The first five keys lead to the layer and are dropped. With keys_ ending in
            // "dartem", "_ws.expert" and the key "_ws.expert.severity", the path becomes
            // "_ws.expert/_ws.expert.severity", the form check_frame looks up.
            for (std::size_t i = 5; i < keys_.size(); ++i)
                path += keys_[i] + "/";
            frames.back().leaves.push_back({path + key, value});
        }
        return true;
    }

    // An element of an array has no key of its own.
    std::string current_key() const {
        return containers_.empty() || containers_.back() == '[' ? std::string() : pending_;
    }

    std::vector<std::string> keys_;  // one per open object or array
    std::string containers_;         // '{' or '[' for each of them
    std::string pending_;
};

// Accepts text that is a number from end to end: "12ab", "" and a value too large for T give
// nullopt, and so does "-1" for an unsigned T.
template <typename T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string strip_colons(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != ':') out += c;
    }
    return out;
}

// tshark prints a float with FLT_DIG (6) significant digits, so that is what can be compared.
bool same_float(const std::string& shown, double expected) {
    char* end = nullptr;
    const double value = std::strtod(shown.c_str(), &end);
    // strtod stops at the first character it can't use, so anything left over means the text is
    // not a plain number. Empty text needs its own test because end then points at the terminator
    // and the value reads as 0.
    if (shown.empty() || *end != '\0') return false;
    // Equal infinities have to match here, because their difference is NaN and fails the
    // comparison below.
    if (value == expected) return true;
    // Rounding to 6 digits moves a value by at most half a unit of the last digit, which relative
    // to the value is largest just above a power of ten: 5e-6 for 1.00000. So 1234.567 shown as
    // 1234.57 is off by 0.003 and within the 0.0062 allowed.
    return std::fabs(value - expected) <= 5e-6 * std::fabs(expected);
}

// Whether the value tshark showed is the expected one, in the display the field must have.
bool matches(const std::string& kind, const json& expected, const std::string& shown) {
    if (kind == "unsigned") {
        const auto value = parse_number<std::uint64_t>(shown);
        return value && *value == expected.get<std::uint64_t>();
    }
    if (kind == "signed") {
        const auto value = parse_number<std::int64_t>(shown);
        return value && *value == expected.get<std::int64_t>();
    }
    if (kind == "hex") {
        if (shown.rfind("0x", 0) != 0) return false;
        // from_chars takes no 0x prefix in base 16, so it is cut off after the test above has
        // required it; a decimal display therefore fails even when the number is right.
        const auto value = parse_number<std::uint64_t>(std::string_view(shown).substr(2), 16);
        return value && *value == expected.get<std::uint64_t>();
    }
    if (kind == "flag") return shown == (expected.get<std::uint64_t>() != 0 ? "1" : "0");
    if (kind == "float") return same_float(shown, expected.get<double>());
    if (kind == "text") return shown == expected.get<std::string>();
    if (kind == "bytes") return strip_colons(shown) == expected.get<std::string>();
    // A kind not listed above matches nothing, so a new one in the samples shows up as a failure
    // until it is handled here.
    return false;
}

struct ExpertKind {
    const char* severity;
    const char* group;
    const char* info_mark;
};

// Wireshark's numbers for the severities and groups the dissector uses.
const std::map<std::string, ExpertKind> EXPERTS = {
    {"truncated", {"8388608", "117440512", "[truncated]"}},  // error, malformed
    {"invalid", {"8388608", "117440512", "[malformed]"}},    // error, malformed
    {"version", {"6291456", "150994944", "[version]"}},      // warning, protocol
};

class Report {
  public:
    explicit Report(const json& entry)
        : frame_(entry.at("frame").get<int>()), label_(entry.at("label").get<std::string>()) {}
    void fail(const std::string& what) {
        std::cout << "frame " << frame_ << " (" << label_ << "): " << what << '\n';
        ++failures;
    }
    int failures = 0;

  private:
    int frame_;
    std::string label_;
};

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Checks one frame; returns the number of fields compared.
std::size_t check_frame(const json& entry, const Frame& frame, const std::string& info,
                        Report& report) {
    for (const auto& alert : frame.outside_alerts)
        report.fail("outside the layer: " + alert);
    const bool dartem = entry.at("dartem").get<bool>();
    if (frame.dartem != dartem) {
        report.fail(dartem ? "not dissected as dartem" : "dissected as dartem although not ours");
        return 0;
    }
    if (!dartem) return 0;

    const auto fault = entry.at("fault").get<std::string>();
    std::vector<Leaf> fields;
    std::vector<Leaf> experts;
    bool malformed = false;
    for (const auto& leaf : frame.leaves) {
        // The order of these tests matters: expert items also contain "_ws." and would be reported
        // as unexpected if the general test came first.
        if (leaf.path.rfind("_ws.expert/", 0) == 0) {
            experts.push_back(leaf);
        } else if (leaf.path == "_ws.malformed") {
            malformed = true;
        } else if (leaf.path.find("_ws.") != std::string::npos) {
            report.fail("unexpected item " + leaf.path + " = " + leaf.value);
        } else {
            fields.push_back(leaf);
        }
    }

    if (fault.empty()) {
        for (const auto& expert : experts)
            report.fail("unexpected expert info " + expert.path);
        if (malformed) report.fail("marked malformed");
        for (const auto& [name, kind] : EXPERTS) {
            if (ends_with(info, kind.info_mark)) report.fail("Info says " + info);
        }
    } else {
        // at throws for a fault missing from EXPERTS, so a new fault name needs an entry there.
        const auto& kind = EXPERTS.at(fault);
        const std::map<std::string, std::string> wanted = {
            {"_ws.expert/dartem." + fault, ""},
            {"_ws.expert/_ws.expert.severity", kind.severity},
            {"_ws.expert/_ws.expert.group", kind.group},
        };
        std::map<std::string, std::string> seen;
        for (const auto& expert : experts) {
            if (expert.path == "_ws.expert/_ws.expert.message") continue;
            // A repeated path is reported here because the map keeps one value per path and the
            // comparison below could not see the duplicate. That comparison catches missing items
            // and wrong values.
            if (seen.count(expert.path) != 0 || wanted.count(expert.path) == 0) {
                report.fail("unexpected expert info " + expert.path + " = " + expert.value);
            }
            seen[expert.path] = expert.value;
        }
        if (seen != wanted) report.fail("expert info is not the one of a " + fault + " datagram");
        if (malformed != (fault != "version")) {
            report.fail(malformed ? "marked malformed" : "not marked malformed");
        }
        if (!ends_with(info, std::string(" ") + kind.info_mark)) {
            report.fail("Info '" + info + "' does not end with " + kind.info_mark);
        }
    }
    const auto kind_name = entry.at("info").get<std::string>();
    if (!kind_name.empty() && info.rfind(kind_name, 0) != 0) {
        report.fail("Info '" + info + "' does not start with " + kind_name);
    }

    const auto& expected = entry.at("fields");
    const bool complete = entry.at("complete").get<bool>();
    // An incomplete entry lists just the leading fields: with 3 expected, 5 shown pass. When
    // complete is set, the same 5 fail here and the two surplus ones are named at the end.
    if (fields.size() < expected.size() || (complete && fields.size() != expected.size())) {
        report.fail("shows " + std::to_string(fields.size()) + " fields, expected " +
                    (complete ? "" : "at least ") + std::to_string(expected.size()));
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < expected.size() && i < fields.size(); ++i) {
        const auto& path = expected[i].at(0).get<std::string>();
        const auto& kind = expected[i].at(1).get<std::string>();
        const auto& value = expected[i].at(2);
        if (fields[i].path != path) {
            report.fail("field " + std::to_string(i + 1) + " is " + fields[i].path + ", expected " +
                        path);
            break;  // everything after it is shifted
        }
        if (!matches(kind, value, fields[i].value)) {
            report.fail(path + " shows '" + fields[i].value + "', expected " + value.dump() + " (" +
                        kind + ")");
        }
        ++compared;
    }
    if (complete) {
        for (std::size_t i = expected.size(); i < fields.size(); ++i) {
            report.fail("extra field " + fields[i].path + " = " + fields[i].value);
        }
    }
    return compared;
}

}  // namespace

// Exit status is 2 for bad usage or unreadable inputs, 1 for a mismatch or tshark JSON that does
// not parse, and 0 when every check passed.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: dartem_dissector_check EXPECTED.json TSHARK.json INFO.txt\n";
        return 2;
    }
    std::ifstream expected_file(argv[1]);
    std::ifstream tshark_file(argv[2]);
    std::ifstream info_file(argv[3]);
    if (!expected_file || !tshark_file || !info_file) {
        std::cerr << "dartem_dissector_check: cannot read the inputs\n";
        return 2;
    }
    const json expected = json::parse(expected_file);
    FrameCollector collector;
    if (!json::sax_parse(tshark_file, &collector)) return 1;
    std::vector<std::string> infos;
    for (std::string line; std::getline(info_file, line);)
        infos.push_back(line);

    // The three lists are joined by index below, so their lengths have to agree before any element
    // is read.
    if (collector.frames.size() != expected.size() || infos.size() != expected.size()) {
        std::cout << "tshark showed " << collector.frames.size() << " frames and " << infos.size()
                  << " Info lines, the capture has " << expected.size() << '\n';
        return 1;
    }
    int failures = 0;
    std::size_t compared = 0;
    std::size_t dissected = 0;
    std::size_t faulty = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        Report report(expected[i]);
        compared += check_frame(expected[i], collector.frames[i], infos[i], report);
        failures += report.failures;
        dissected += collector.frames[i].dartem ? 1 : 0;
        faulty += expected[i].at("fault").get<std::string>().empty() ? 0 : 1;
    }
    std::cout << "dartem_dissector_check: " << expected.size() << " frames, " << dissected
              << " dissected as dartem (" << faulty << " with expert info expected), " << compared
              << " field values compared, " << failures << " failures\n";
    return failures == 0 ? 0 : 1;
}
