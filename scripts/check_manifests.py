#!/usr/bin/python3
"""Checks the Agones manifests against the server itself: each UDP port is where the server,
given the manifest's environment, says (in --help) it would listen; every variable is one the
server reads; the health period leaves room for two of the server's pings.

    check_manifests.py BINARY MANIFEST...
"""
import re
import subprocess
import sys

import yaml


def game_server_specs(document):
    if document["kind"] == "GameServer":
        return [document["spec"]]
    if document["kind"] == "Fleet":
        return [document["spec"]["template"]["spec"]]
    raise ValueError(f"unexpected kind {document['kind']}")


def usage(binary, env):
    return subprocess.run([binary, "--help"], env=env, check=True, capture_output=True,
                          text=True).stdout


def port_of(address):
    return int(address.rsplit(":", 1)[1].split()[0])


def check_spec(binary, spec, where):
    problems = []
    container = next(c for c in spec["template"]["spec"]["containers"]
                     if c["name"] == spec["container"])
    env = {item["name"]: str(item["value"]) for item in container.get("env", [])}
    text = usage(binary, env)
    known = set(re.findall(r"\b(?:DARTEM|AGONES)_[A-Z_]+\b", text))
    for name in env:
        if name not in known:
            problems.append(f"{where}: the server does not read {name}")
    addresses = dict(re.findall(r"^  (game address|query address|web panel address)\s+(\S+)",
                                text, re.M))
    ports = {port["name"]: port for port in spec["ports"]}
    for name, line in (("game", "game address"), ("query", "query address")):
        port = ports.get(name)
        if port is None:
            problems.append(f"{where}: no port named {name}")
            continue
        if port.get("protocol") != "UDP":
            problems.append(f"{where}: port {name} is not UDP")
        if line not in addresses:
            problems.append(f"{where}: the server would open no {line}")
        elif port_of(addresses[line]) != port["containerPort"]:
            problems.append(f"{where}: port {name} is {port['containerPort']}, the server "
                            f"listens on {addresses[line]}")
    if not addresses.get("web panel address", "").startswith("127.0.0.1:"):
        problems.append(f"{where}: the panel would leave loopback")
    ping = int(re.search(r"health every (\d+) s", text).group(1))
    health = spec.get("health", {})
    if health.get("disabled", False):
        problems.append(f"{where}: health checking is off")
    if health.get("periodSeconds", 5) < 2 * ping:
        problems.append(f"{where}: periodSeconds {health.get('periodSeconds')} leaves no room "
                        f"for two pings {ping} s apart")
    return problems


def main():
    binary, manifests = sys.argv[1], sys.argv[2:]
    problems = []
    for manifest in manifests:
        with open(manifest, encoding="utf-8") as stream:
            for document in yaml.safe_load_all(stream):
                for spec in game_server_specs(document):
                    problems += check_spec(binary, spec, manifest)
    for problem in problems:
        print(f"check-manifests: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"check-manifests: {len(manifests)} manifests match the server")
    return 0


if __name__ == "__main__":
    sys.exit(main())
