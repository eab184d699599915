#include "pcap_file.hpp"

#include <cstddef>

namespace dartem::tools {

namespace {

constexpr std::uint32_t PCAP_MAGIC = 0xA1B2C3D4;  // microsecond timestamps
constexpr std::uint32_t LINKTYPE_ETHERNET = 1;
constexpr std::uint32_t SNAPLEN = 65535;
constexpr std::uint32_t FIRST_SECOND = 1700000000;  // any fixed time keeps the file reproducible
constexpr std::size_t ETHERNET_HEADER = 14;
constexpr std::size_t IPV4_HEADER = 20;
constexpr std::size_t UDP_HEADER = 8;

// The pcap headers are in the writer's byte order (readers tell it from the magic); we pick
// little-endian. The packet itself is in network order.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_be16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The ones' complement sum of RFC 1071, over 16-bit big-endian words.
std::uint32_t add_words(std::uint32_t sum, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += (bytes[i] << 8) | bytes[i + 1];
    if (size % 2 != 0) sum += bytes[size - 1] << 8;
    return sum;
}

std::uint16_t fold(std::uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> ethernet_packet(const UdpFrame& frame, std::uint16_t id) {
    const auto udp_length = static_cast<std::uint16_t>(UDP_HEADER + frame.payload.size());
    const auto ip_length = static_cast<std::uint16_t>(IPV4_HEADER + udp_length);
    std::vector<std::uint8_t> packet(12, 0);  // both MAC addresses zero, as on lo
    put_be16(packet, 0x0800);

    const std::size_t ip_start = packet.size();
    packet.push_back(0x45);  // version 4, five words of header
    packet.push_back(0);
    put_be16(packet, ip_length);
    put_be16(packet, id);
    put_be16(packet, 0x4000);  // don't fragment
    packet.push_back(64);      // TTL
    packet.push_back(17);      // UDP
    put_be16(packet, 0);       // header checksum, filled in below
    packet.insert(packet.end(), frame.source.address.begin(), frame.source.address.end());
    packet.insert(packet.end(), frame.destination.address.begin(), frame.destination.address.end());
    const std::uint16_t ip_checksum = fold(add_words(0, packet.data() + ip_start, IPV4_HEADER));
    packet[ip_start + 10] = static_cast<std::uint8_t>(ip_checksum >> 8);
    packet[ip_start + 11] = static_cast<std::uint8_t>(ip_checksum);

    const std::size_t udp_start = packet.size();
    put_be16(packet, frame.source.port);
    put_be16(packet, frame.destination.port);
    put_be16(packet, udp_length);
    put_be16(packet, 0);  // checksum, filled in below
    packet.insert(packet.end(), frame.payload.begin(), frame.payload.end());

    // The UDP checksum covers a pseudo-header of both addresses, the protocol and the length.
    std::uint32_t sum = add_words(0, packet.data() + ip_start + 12, 8);
    sum += 17 + udp_length;
    sum = add_words(sum, packet.data() + udp_start, udp_length);
    std::uint16_t udp_checksum = fold(sum);
    if (udp_checksum == 0) udp_checksum = 0xFFFF;  // zero would mean "no checksum"
    packet[udp_start + 6] = static_cast<std::uint8_t>(udp_checksum >> 8);
    packet[udp_start + 7] = static_cast<std::uint8_t>(udp_checksum);
    return packet;
}

}  // namespace

std::vector<std::uint8_t> pcap_file(const std::vector<UdpFrame>& frames) {
    std::vector<std::uint8_t> out;
    put_le32(out, PCAP_MAGIC);
    put_le16(out, 2);  // format version 2.4
    put_le16(out, 4);
    put_le32(out, 0);  // time zone offset
    put_le32(out, 0);  // timestamp accuracy
    put_le32(out, SNAPLEN);
    put_le32(out, LINKTYPE_ETHERNET);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto packet = ethernet_packet(frames[i], static_cast<std::uint16_t>(i + 1));
        put_le32(out, FIRST_SECOND + static_cast<std::uint32_t>(i / 1000));
        put_le32(out, static_cast<std::uint32_t>(i % 1000) * 1000);
        put_le32(out, static_cast<std::uint32_t>(packet.size()));
        put_le32(out, static_cast<std::uint32_t>(packet.size()));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

}  // namespace dartem::tools
