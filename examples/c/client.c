/* A Dartem client in C through libdartem-net.so: joins a server, walks for a few seconds sending
 * its state 20 times a second, and prints what comes back (in mirror mode, the ghost's answers).
 *   c_client [HOST [PORT [SECONDS]]]     defaults: 127.0.0.1 7777 3 */
#define _POSIX_C_SOURCE 199309L
#include <dartem/net/c_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Joins a server, sends one chat line, then alternates between sending a moving player state and
   polling for messages until the time is up. The session has no thread, so both loops in main must
   keep calling poll for joins and pings to go out. show prints what arrives and counts the ghost's
   states here; main turns that count into the exit code. */
static int ghost_states = 0;

/* The monotonic clock keeps the pacing unaffected by changes to the wall clock. 5 s and
   250,000,000 ns give 5.25. */
static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void show(const dartem_net_message* message) {
    switch (message->kind) {
        case DARTEM_NET_PLAYER_INFO:
            printf("player %u is %s\n", message->as.player_info.player_id,
                   message->as.player_info.name);
            break;
        case DARTEM_NET_CHAT:
            printf("chat %s: %s\n", message->as.chat.name, message->as.chat.text);
            break;
        case DARTEM_NET_PLAYER_STATE: {
            const dartem_net_player_state* state = &message->as.player_state;
            /* The ghost is player 99; print its first state and every 20th. */
            if (state->player_id == 99 && ghost_states++ % 20 == 0) {
                /* The id is tested first, so other players' states leave the counter alone; lines
                   appear at counts 0, 20, 40. */
                printf("ghost at (%.2f, %.2f, %.2f) heading %.1f\n", state->pos.x, state->pos.y,
                       state->pos.z, state->heading);
            }
            break;
        }
        default:
            break;
    }
}

/* A slow server still counts as playing, as the session may recover; every other status ends the
   walk. */
static int playing(int status) {
    return status == DARTEM_NET_JOINED || status == DARTEM_NET_SLOW;
}

int main(int argc, char** argv) {
    const char* host = argc > 1 ? argv[1] : "127.0.0.1";
    const uint16_t port = (uint16_t)(argc > 2 ? atoi(argv[2]) : 7777);
    const double seconds = argc > 3 ? atof(argv[3]) : 3.0;
    static const char hello[] = "hello from C";
    dartem_net_client* client = NULL;
    dartem_net_message message;
    dartem_net_message state;
    double end;
    double next_state;
    int result;

    /* Compared before any message struct is handed to the library, since both sides must agree on
       the layout. */
    if (dartem_net_abi_version() != DARTEM_NET_ABI_VERSION) {
        fprintf(stderr, "libdartem-net has another struct layout\n");
        return 1;
    }
    result = dartem_net_client_open(host, port, "c-example", &client);
    if (result != DARTEM_NET_OK) {
        perror("cannot open");
        return 1;
    }
    /* Each poll waits at most 100 ms, then the status is looked at again, so a refusal or a silent
       server also ends the loop. */
    while (dartem_net_client_status(client) == DARTEM_NET_JOINING) {
        if (dartem_net_client_poll(client, 100, &message) == DARTEM_NET_OK) show(&message);
    }
    if (!playing(dartem_net_client_status(client))) {
        printf("gave up: %s\n", dartem_net_status_text(dartem_net_client_status(client)));
        dartem_net_client_close(client);
        return 1;
    }
    printf("joined as player %u\n", dartem_net_client_player_id(client));
    dartem_net_client_send_chat(client, hello, strlen(hello));

    /* Zeroes the fields not set below, such as the vehicle and weapon hashes. */
    memset(&state, 0, sizeof state);
    state.kind = DARTEM_NET_PLAYER_STATE;
    state.as.player_state.pos.x = 100.0f;
    state.as.player_state.pos.y = 200.0f;
    state.as.player_state.pos.z = 30.0f;
    state.as.player_state.vel.x = 1.5f;
    state.as.player_state.heading = 270.0f;
    state.as.player_state.seat = -128;
    state.as.player_state.move_state = 0x01;
    state.as.player_state.hp = 200;

    /* Taken after the join, so time spent joining does not shorten the walk. */
    end = now_seconds() + seconds;
    next_state = now_seconds();
    while (now_seconds() < end) {
        int wait_ms;
        if (now_seconds() >= next_state) {
            /* One step at the velocity given above: 1.5 * 0.05 = 0.075 per state. */
            state.as.player_state.pos.x += 1.5f * 0.05f;
            dartem_net_client_send(client, &state);
            /* Advancing from the planned time, not from now, keeps small delays from adding up. */
            next_state += 0.05;
        }
        /* Polling only until the next state is due keeps the sending rate; 12.7 ms left becomes
           12. */
        wait_ms = (int)((next_state - now_seconds()) * 1000.0);
        if (dartem_net_client_poll(client, wait_ms, &message) == DARTEM_NET_OK) show(&message);
        if (!playing(dartem_net_client_status(client))) {
            printf("gave up: %s\n", dartem_net_status_text(dartem_net_client_status(client)));
            dartem_net_client_close(client);
            return 1;
        }
    }
    printf("%d ghost states in %.1f s\n", ghost_states, seconds);
    dartem_net_client_close(client);
    /* Success needs at least one ghost state, so a server without mirror mode normally gives 1. */
    return ghost_states > 0 ? 0 : 1;
}
