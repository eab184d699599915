/* The game protocol for C and for any language with a C foreign-function interface: one plain
 * struct per message kind, an encoder and a decoder that never allocate, and a client session
 * that joins, keeps alive and tells a refusing or lost server from a slow one.
 *
 * Every function checks its pointers and lengths and answers with a dartem_net_result. Strings
 * travel as a byte count and an array one byte longer than the limit: the decoder always ends
 * the bytes with a 0, the encoder reads only the counted bytes. Link libdartem-net.so
 * (pkg-config dartem-net-c) or the static libdartem-net.a with the C++ runtime. */
#ifndef DARTEM_NET_C_API_H
#define DARTEM_NET_C_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DARTEM_NET_PROTOCOL_VERSION 2
#define DARTEM_NET_MAX_NAME_BYTES 32
#define DARTEM_NET_MAX_TEXT_BYTES 200
#define DARTEM_NET_MAX_OBJECTS 32
#define DARTEM_NET_MAX_VALUES 64
#define DARTEM_NET_MAX_PAIRS 48
/* The largest datagram of the protocol, a full object batch. */
#define DARTEM_NET_MAX_DATAGRAM_BYTES 1321
/* Changes whenever a struct below changes its layout; compare with dartem_net_abi_version(). */
#define DARTEM_NET_ABI_VERSION 1

/* The type codes on the wire. */
typedef enum dartem_net_kind {
    DARTEM_NET_JOIN = 1,
    DARTEM_NET_WELCOME = 2,
    DARTEM_NET_PLAYER_STATE = 3,
    DARTEM_NET_WORLD_STATE = 4,
    DARTEM_NET_CHAT = 5,
    DARTEM_NET_PLAYER_LEFT = 6,
    DARTEM_NET_PING = 7,
    DARTEM_NET_PONG = 8,
    DARTEM_NET_ACTION = 9,
    DARTEM_NET_IMPACT = 10,
    DARTEM_NET_PLAYER_INFO = 11,
    DARTEM_NET_PLAYER_AUX = 12,
    DARTEM_NET_OBJECT_BATCH = 13,
    DARTEM_NET_VALUE_LIST = 14,
    DARTEM_NET_PAIR_LIST = 15
} dartem_net_kind;

typedef enum dartem_net_result {
    DARTEM_NET_OK = 0,
    /* Why a datagram was refused by dartem_net_decode. */
    DARTEM_NET_TOO_SHORT = 1,     /* it ends before the header or a field is complete */
    DARTEM_NET_BAD_MAGIC = 2,     /* not this game's protocol */
    DARTEM_NET_OTHER_VERSION = 3, /* this protocol, another version */
    DARTEM_NET_UNKNOWN_KIND = 4,  /* a type code no message has */
    DARTEM_NET_BAD_FIELD = 5,     /* a string, float or list count outside its bounds */
    /* A null pointer, a kind outside 1 to 15, or a count above its array. */
    DARTEM_NET_BAD_ARGUMENT = 6,
    /* The output buffer is smaller than the datagram; the size needed is reported. */
    DARTEM_NET_BUFFER_TOO_SMALL = 7,
    /* The operating system refused (socket, address); see errno. */
    DARTEM_NET_SYSTEM_ERROR = 8,
    /* dartem_net_client_poll: no message arrived in the time given. */
    DARTEM_NET_NO_MESSAGE = 9
} dartem_net_result;

typedef struct dartem_net_vec3 {
    float x;
    float y;
    float z;
} dartem_net_vec3;

typedef struct dartem_net_join {
    uint8_t name_length;
    char name[DARTEM_NET_MAX_NAME_BYTES + 1];
} dartem_net_join;

typedef struct dartem_net_welcome {
    uint16_t player_id;
    uint8_t hour;
    uint8_t minute;
    uint32_t weather_hash;
} dartem_net_welcome;

typedef struct dartem_net_player_state {
    uint16_t player_id;
    uint32_t opaque32;
    dartem_net_vec3 pos;
    dartem_net_vec3 aim_target;
    dartem_net_vec3 vel;
    float heading;
    uint64_t ped_hash;
    uint64_t veh_hash;
    uint32_t weapon_hash;
    int8_t seat;
    uint8_t move_state;
    uint16_t hp;
    uint8_t veh_flags;
    uint8_t level;
    uint8_t opaque_a;
    uint8_t opaque_b;
} dartem_net_player_state;

typedef struct dartem_net_world_state {
    uint8_t hour;
    uint8_t minute;
    uint32_t weather_hash;
    uint8_t level;
} dartem_net_world_state;

typedef struct dartem_net_chat {
    uint16_t player_id;
    uint8_t name_length;
    char name[DARTEM_NET_MAX_NAME_BYTES + 1];
    uint8_t text_length;
    char text[DARTEM_NET_MAX_TEXT_BYTES + 1];
} dartem_net_chat;

typedef struct dartem_net_player_left {
    uint16_t player_id;
} dartem_net_player_left;

typedef struct dartem_net_ping {
    uint32_t token;
} dartem_net_ping;

typedef struct dartem_net_pong {
    uint32_t token;
} dartem_net_pong;

typedef struct dartem_net_action {
    uint16_t target_id;
    uint8_t action_length;
    char action[DARTEM_NET_MAX_TEXT_BYTES + 1];
} dartem_net_action;

typedef struct dartem_net_impact {
    uint16_t target_id;
    int32_t damage;
    uint32_t weapon_hash;
    int32_t bone;
} dartem_net_impact;

typedef struct dartem_net_player_info {
    uint16_t player_id;
    uint8_t name_length;
    char name[DARTEM_NET_MAX_NAME_BYTES + 1];
} dartem_net_player_info;

typedef struct dartem_net_player_aux {
    uint16_t player_id;
    uint8_t aux_a;
    uint8_t aux_b;
    uint32_t aux_c;
    uint8_t aux_d;
    uint8_t aux_e;
    uint16_t aux_f;
    uint16_t aux_g;
    uint8_t aux_h;
} dartem_net_player_aux;

typedef struct dartem_net_object_record {
    uint32_t key;
    uint64_t hash;
    dartem_net_vec3 pos;
    dartem_net_vec3 vel;
    float heading;
    bool flag;
} dartem_net_object_record;

typedef struct dartem_net_object_batch {
    uint16_t player_id;
    uint8_t count;
    dartem_net_object_record records[DARTEM_NET_MAX_OBJECTS];
} dartem_net_object_batch;

typedef struct dartem_net_value_list {
    uint16_t player_id;
    uint8_t count;
    uint32_t values[DARTEM_NET_MAX_VALUES];
} dartem_net_value_list;

typedef struct dartem_net_pair {
    uint32_t first;
    uint32_t second;
} dartem_net_pair;

typedef struct dartem_net_pair_list {
    uint16_t player_id;
    uint8_t count;
    dartem_net_pair pairs[DARTEM_NET_MAX_PAIRS];
} dartem_net_pair_list;

/* One message: `kind` says which member of `as` holds it. */
typedef struct dartem_net_message {
    uint32_t kind;
    union {
        dartem_net_join join;
        dartem_net_welcome welcome;
        dartem_net_player_state player_state;
        dartem_net_world_state world_state;
        dartem_net_chat chat;
        dartem_net_player_left player_left;
        dartem_net_ping ping;
        dartem_net_pong pong;
        dartem_net_action action;
        dartem_net_impact impact;
        dartem_net_player_info player_info;
        dartem_net_player_aux player_aux;
        dartem_net_object_batch object_batch;
        dartem_net_value_list value_list;
        dartem_net_pair_list pair_list;
    } as;
} dartem_net_message;

/* For bindings that declare the structs themselves: check these against your own. */
uint32_t dartem_net_abi_version(void);
size_t dartem_net_message_size(void);

/* Writes the datagram of `message` into out[0..capacity) and its length into *size. Counts above
 * their array are refused (DARTEM_NET_BAD_ARGUMENT); a buffer of DARTEM_NET_MAX_DATAGRAM_BYTES
 * always suffices, and with a smaller one *size tells what is needed. */
int dartem_net_encode(const dartem_net_message* message, uint8_t* out, size_t capacity,
                      size_t* size);

/* Reads one received datagram into *message, or says why it was refused. `version` may be NULL;
 * otherwise it receives the datagram's version byte for DARTEM_NET_OTHER_VERSION. Bytes after the
 * last field are ignored. */
int dartem_net_decode(const uint8_t* datagram, size_t size, dartem_net_message* message,
                      uint8_t* version);

/* snake_case names: "ok", "too_short", ..., "no_message"; "unknown" for any other value. */
const char* dartem_net_result_text(int result);

/* The client session: one UDP socket to one server, no thread of its own. Each call to
 * dartem_net_client_poll sends what is due (a Join retry, a Ping) and returns at most one
 * message. */
typedef struct dartem_net_client dartem_net_client;

typedef enum dartem_net_status {
    DARTEM_NET_JOINING = 0,   /* Join sent, no Welcome yet */
    DARTEM_NET_JOINED = 1,    /* welcomed, and the server answers */
    DARTEM_NET_SLOW = 2,      /* welcomed, but nothing heard for a while */
    DARTEM_NET_REFUSED = 3,   /* the server answers Pings but never welcomed us */
    DARTEM_NET_NO_SERVER = 4, /* nothing answered the joins or the Pings */
    DARTEM_NET_DROPPED = 5,   /* Pongs still come, but the server no longer counts us a player */
    DARTEM_NET_LOST = 6       /* welcomed once, then nothing at all for the time-out */
} dartem_net_status;

/* `host` is an address or a host name, `name` the nickname (UTF-8, at most 32 bytes are sent).
 * On success *client owns the socket until dartem_net_client_close. */
int dartem_net_client_open(const char* host, uint16_t port, const char* name,
                           dartem_net_client** client);
void dartem_net_client_close(dartem_net_client* client);

/* Waits at most `wait_ms` for one message from the server. DARTEM_NET_OK: *message holds it.
 * DARTEM_NET_NO_MESSAGE: none came; look at the status. Undecodable datagrams are skipped. */
int dartem_net_client_poll(dartem_net_client* client, int32_t wait_ms, dartem_net_message* message);
int dartem_net_client_send(dartem_net_client* client, const dartem_net_message* message);
/* A chat line of `length` bytes (cut to 200 at a character boundary). */
int dartem_net_client_send_chat(dartem_net_client* client, const char* text, size_t length);
/* Starts joining again after REFUSED, NO_SERVER, DROPPED or LOST. */
int dartem_net_client_rejoin(dartem_net_client* client);

/* A dartem_net_status; DARTEM_NET_NO_SERVER for a null client. */
int dartem_net_client_status(const dartem_net_client* client);
/* The number of the last Welcome; 0 before one. */
uint16_t dartem_net_client_player_id(const dartem_net_client* client);
/* "joining", "joined", "slow", "refused", "no_server", "dropped", "lost"; "unknown" otherwise. */
const char* dartem_net_status_text(int status);

#ifdef __cplusplus
}
#endif

#endif
