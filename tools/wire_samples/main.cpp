// dartem-wire-samples: writes a capture of datagrams made by libs/net's encoder (and damaged
// copies of them) and, beside it, what a dissector must show for each one.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dartem/net/codec.hpp"
#include "expected_fields.hpp"
#include "pcap_file.hpp"
#include "samples.hpp"

namespace {

namespace net = dartem::net;
namespace tools = dartem::tools;
using Kind = tools::ExpectedField::Kind;

constexpr std::string_view USAGE = R"(Usage: dartem-wire-samples CAPTURE.pcap EXPECTED.json
Writes every kind of the game protocol as libs/net encodes it, with edge values, and truncated,
wrong-version and malformed copies, as UDP over loopback; EXPECTED.json lists for each frame
the fields and values a dissector must show and the fault it must report.
)";

// Two digits a byte, high half first, with no separators: DE AD BE becomes "deadbe".
std::string hex_digits(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

// Gives the triple [path, kind, value]. KINDS is indexed by the numeric value of Kind, so its
// entries must stay in the order in which the enum declares them.
nlohmann::json field_json(const tools::ExpectedField& field) {
    static constexpr const char* KINDS[] = {"unsigned", "signed", "hex",  "float",
                                            "text",     "flag",   "bytes"};
    nlohmann::json value;
    switch (field.kind) {
        case Kind::Unsigned:
        case Kind::Hex:
        case Kind::Flag:
            value = field.unsigned_value;
            break;
        case Kind::Signed:
            value = field.signed_value;
            break;
        case Kind::Float:
            // Widening to double is exact, so the JSON shows the value the float really holds:
            // -0.1f is written as about -0.1000000015, not -0.1.
            value = static_cast<double>(field.float_value);
            break;
        case Kind::Text:
        case Kind::Bytes:
            value = field.text;
            break;
    }
    return nlohmann::json::array({field.path, KINDS[static_cast<int>(field.kind)], value});
}

const char* fault_name(tools::Fault fault) {
    switch (fault) {
        case tools::Fault::Truncated:
            return "truncated";
        case tools::Fault::Invalid:
            return "invalid";
        case tools::Fault::Version:
            return "version";
        case tools::Fault::None:
            break;
    }
    return "";
}

// The header fields a dissector can still show of a damaged datagram.
std::vector<tools::ExpectedField> header_prefix(const std::vector<std::uint8_t>& bytes) {
    std::vector<tools::ExpectedField> fields;
    // Without four bytes there is no whole magic to show, and the copy from the first four bytes
    // below would read past the end.
    if (bytes.size() < 4) return fields;
    const bool ours = std::equal(net::MAGIC.begin(), net::MAGIC.end(), bytes.begin());
    // A missing version or type byte is passed as 0 only to fill the slot; the resize below
    // removes that field again.
    auto header =
        tools::expected_header(bytes.size() > 4 ? bytes[4] : 0, bytes.size() > 5 ? bytes[5] : 0);
    // Shows the bytes that arrived instead of the expected magic, so a datagram starting with DX31
    // is listed as "DX31".
    header[0].text.assign(bytes.begin(), bytes.begin() + 4);
    std::size_t count = 1;
    if (ours && bytes.size() >= 5) count = 2;
    // The type counts only under the current version. A whole Join marked version 1 shows magic
    // and version, while type code 16 under the right version shows all three.
    if (ours && bytes.size() >= 6 && bytes[4] == net::PROTOCOL_VERSION) count = 3;
    header.resize(count);
    return header;
}

// Reads only the header, so a message with a damaged body still gets its name. Type codes start at
// 1, hence the - 1 below: code 12 is NAMES[11], "PlayerAux".
std::string kind_name(const std::vector<std::uint8_t>& bytes) {
    static constexpr const char* NAMES[] = {
        "Join",       "Welcome",   "PlayerState", "WorldState", "Chat",
        "PlayerLeft", "Ping",      "Pong",        "Action",     "Impact",
        "PlayerInfo", "PlayerAux", "ObjectBatch", "ValueList",  "PairList"};
    // The size test must come first, since the tests after it read bytes 0 to 5.
    if (bytes.size() < 6 || !std::equal(net::MAGIC.begin(), net::MAGIC.end(), bytes.begin()) ||
        bytes[4] != net::PROTOCOL_VERSION || bytes[5] < 1 || bytes[5] > 15) {
        return "";
    }
    return NAMES[bytes[5] - 1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        // Help that was asked for goes to stdout with exit code 0; any other wrong call prints the
        // same text to stderr and exits with 2. The view covers a whole string literal, so data()
        // ends in a null as fputs needs.
        std::fputs(USAGE.data(),
                   argc == 2 && std::string_view(argv[1]) == "--help" ? stdout : stderr);
        return argc == 2 && std::string_view(argv[1]) == "--help" ? 0 : 2;
    }
    const auto samples = tools::make_samples();
    std::vector<tools::UdpFrame> frames;
    nlohmann::json expected = nlohmann::json::array();
    std::size_t field_count = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i];
        const auto& bytes = sample.frame.payload;
        const auto decoded = net::decode_message(bytes);
        // The library is the judge: what it refuses must carry a fault, and only that.
        const bool refused = sample.dartem && sample.fault != tools::Fault::None;
        // Equality here means disagreement: the decoder accepted a sample that names a fault, or
        // refused one that names none. The run stops before either output file is opened, so files
        // from an earlier run stay as they were.
        if (sample.dartem && decoded.has_value() == refused) {
            std::fprintf(stderr, "dartem-wire-samples: '%s' %s by the decoder\n",
                         sample.label.c_str(), decoded ? "accepted" : "refused");
            return 1;
        }
        std::vector<tools::ExpectedField> fields;
        if (decoded) {
            fields = tools::expected_fields(*decoded);
            // The encoder writes no trailing bytes, so the length of the re-encoded message tells
            // where the real one ended. A PlayerState of 80 bytes with three more gives 83 against
            // 80, and the last three become "dartem.trailing".
            const auto reencoded = net::encode_message(*decoded);
            if (bytes.size() > reencoded.size()) {
                tools::ExpectedField trailing;
                trailing.path = "dartem.trailing";
                trailing.kind = Kind::Bytes;
                trailing.text = hex_digits(std::span(bytes).subspan(reencoded.size()));
                fields.push_back(trailing);
            }
        } else if (sample.dartem) {
            fields = header_prefix(bytes);
        }
        // Frames are numbered from 1, as Wireshark numbers them. Each sample adds one entry and
        // one frame in the same pass, which keeps the two files in step.
        nlohmann::json entry = {{"frame", i + 1},
                                {"label", sample.label},
                                {"dartem", sample.dartem},
                                {"fault", fault_name(sample.fault)},
                                {"info", sample.dartem ? kind_name(bytes) : ""},
                                {"complete", decoded.has_value()},
                                {"fields", nlohmann::json::array()}};
        for (const auto& field : fields)
            entry["fields"].push_back(field_json(field));
        field_count += fields.size();
        expected.push_back(std::move(entry));
        frames.push_back(sample.frame);
    }

    const auto capture = tools::pcap_file(frames);
    // Binary mode keeps a byte 0x0A in a packet from being expanded to two bytes on platforms that
    // translate line ends.
    std::ofstream pcap(argv[1], std::ios::binary);
    pcap.write(reinterpret_cast<const char*>(capture.data()),
               static_cast<std::streamsize>(capture.size()));
    std::ofstream json(argv[2]);
    json << expected.dump(1) << '\n';
    // A failed open also leaves its stream in a failed state and turns the writes into no-ops, so
    // one check at the end covers both.
    if (!pcap || !json) {
        std::fprintf(stderr, "dartem-wire-samples: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    std::printf("dartem-wire-samples: %zu datagrams, %zu expected fields\n", frames.size(),
                field_count);
    return 0;
}
