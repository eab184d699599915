#!/usr/bin/env python3
"""A Dartem client in Python through libdartem-net.so and ctypes, with no build step: joins a
server, walks for a few seconds sending its state 20 times a second, and prints what comes back
(in mirror mode, the ghost's answers).

    client.py [HOST [PORT [SECONDS]]]     defaults: 127.0.0.1 7777 3

The library is DARTEM_NET_LIBRARY if set, else the one pkg-config names (dartem-net-c), else
libdartem-net.so.1 from the system's library path."""
import ctypes
import os
import subprocess
import sys
import time

ABI_VERSION = 1
OK, NO_MESSAGE = 0, 9
JOINING, JOINED, SLOW = 0, 1, 2
PLAYER_STATE, CHAT, PLAYER_INFO = 3, 5, 11
GHOST_ID = 99


def find_library():
    if os.environ.get("DARTEM_NET_LIBRARY"):
        return os.environ["DARTEM_NET_LIBRARY"]
    try:
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "dartem-net-c"],
                                capture_output=True, text=True, check=True).stdout.strip()
        if os.path.exists(os.path.join(libdir, "libdartem-net.so.1")):
            return os.path.join(libdir, "libdartem-net.so.1")
    except (OSError, subprocess.CalledProcessError):
        pass
    return "libdartem-net.so.1"


lib = ctypes.CDLL(find_library(), use_errno=True)


# The structs of dartem/net/c_api.h this client reads or writes; ctypes lays them out as the C
# compiler does.
class Vec3(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]


class PlayerState(ctypes.Structure):
    _fields_ = [("player_id", ctypes.c_uint16), ("opaque32", ctypes.c_uint32),
                ("pos", Vec3), ("aim_target", Vec3), ("vel", Vec3), ("heading", ctypes.c_float),
                ("ped_hash", ctypes.c_uint64), ("veh_hash", ctypes.c_uint64),
                ("weapon_hash", ctypes.c_uint32), ("seat", ctypes.c_int8),
                ("move_state", ctypes.c_uint8), ("hp", ctypes.c_uint16),
                ("veh_flags", ctypes.c_uint8), ("level", ctypes.c_uint8),
                ("opaque_a", ctypes.c_uint8), ("opaque_b", ctypes.c_uint8)]


class Chat(ctypes.Structure):
    _fields_ = [("player_id", ctypes.c_uint16), ("name_length", ctypes.c_uint8),
                ("name", ctypes.c_char * 33), ("text_length", ctypes.c_uint8),
                ("text", ctypes.c_char * 201)]


class PlayerInfo(ctypes.Structure):
    _fields_ = [("player_id", ctypes.c_uint16), ("name_length", ctypes.c_uint8),
                ("name", ctypes.c_char * 33)]


# The union's other members are not used here; `raw` gives it the library's full size (checked
# below), since the library writes that much.
class Body(ctypes.Union):
    _fields_ = [("player_state", PlayerState), ("chat", Chat), ("player_info", PlayerInfo),
                ("raw", ctypes.c_uint8 * (lib.dartem_net_message_size() - 8))]


class Message(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint32), ("body", Body)]


lib.dartem_net_abi_version.restype = ctypes.c_uint32
lib.dartem_net_message_size.restype = ctypes.c_size_t
lib.dartem_net_client_open.argtypes = [ctypes.c_char_p, ctypes.c_uint16, ctypes.c_char_p,
                                       ctypes.POINTER(ctypes.c_void_p)]
lib.dartem_net_client_close.argtypes = [ctypes.c_void_p]
lib.dartem_net_client_close.restype = None
lib.dartem_net_client_poll.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(Message)]
lib.dartem_net_client_send.argtypes = [ctypes.c_void_p, ctypes.POINTER(Message)]
lib.dartem_net_client_send_chat.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
lib.dartem_net_client_status.argtypes = [ctypes.c_void_p]
lib.dartem_net_client_player_id.argtypes = [ctypes.c_void_p]
lib.dartem_net_client_player_id.restype = ctypes.c_uint16
lib.dartem_net_status_text.restype = ctypes.c_char_p


def status_text(client):
    return lib.dartem_net_status_text(lib.dartem_net_client_status(client)).decode()


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 7777
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    if (lib.dartem_net_abi_version() != ABI_VERSION or
            ctypes.sizeof(Message) != lib.dartem_net_message_size()):
        sys.exit("libdartem-net has another struct layout")

    client = ctypes.c_void_p()
    if lib.dartem_net_client_open(host.encode(), port, b"py-example", ctypes.byref(client)) != OK:
        sys.exit(f"cannot open: {os.strerror(ctypes.get_errno())}")
    ghost_states = 0
    message = Message()

    def show():
        nonlocal ghost_states
        if message.kind == PLAYER_INFO:
            info = message.body.player_info
            print(f"player {info.player_id} is {info.name.decode()}")
        elif message.kind == CHAT:
            chat = message.body.chat
            print(f"chat {chat.name.decode()}: {chat.text.decode()}")
        elif message.kind == PLAYER_STATE and message.body.player_state.player_id == GHOST_ID:
            # Print the ghost's first state and every 20th.
            state = message.body.player_state
            if ghost_states % 20 == 0:
                print(f"ghost at ({state.pos.x:.2f}, {state.pos.y:.2f}, {state.pos.z:.2f}) "
                      f"heading {state.heading:.1f}")
            ghost_states += 1

    try:
        while lib.dartem_net_client_status(client) == JOINING:
            if lib.dartem_net_client_poll(client, 100, ctypes.byref(message)) == OK:
                show()
        if lib.dartem_net_client_status(client) != JOINED:
            print(f"gave up: {status_text(client)}")
            return 1
        print(f"joined as player {lib.dartem_net_client_player_id(client)}")
        hello = b"hello from Python"
        lib.dartem_net_client_send_chat(client, hello, len(hello))

        out = Message(kind=PLAYER_STATE)
        state = out.body.player_state
        state.pos = Vec3(100.0, 200.0, 30.0)
        state.vel = Vec3(1.5, 0.0, 0.0)
        state.heading, state.seat, state.move_state, state.hp = 270.0, -128, 0x01, 200
        end = time.monotonic() + seconds
        next_state = time.monotonic()
        while time.monotonic() < end:
            if time.monotonic() >= next_state:
                state.pos.x += 1.5 * 0.05
                lib.dartem_net_client_send(client, ctypes.byref(out))
                next_state += 0.05
            wait_ms = max(0, int((next_state - time.monotonic()) * 1000))
            if lib.dartem_net_client_poll(client, wait_ms, ctypes.byref(message)) == OK:
                show()
            if lib.dartem_net_client_status(client) not in (JOINED, SLOW):
                print(f"gave up: {status_text(client)}")
                return 1
        print(f"{ghost_states} ghost states in {seconds:.1f} s")
        return 0 if ghost_states > 0 else 1
    finally:
        lib.dartem_net_client_close(client)


if __name__ == "__main__":
    sys.exit(main())
